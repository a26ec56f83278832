// window_screenshots: takes the screenshots of docs/ on a running X display (scripts/screenshots.sh
// starts one under Xvfb). Drives the real window with the program's own message boxes; only the
// folder chooser is answered in advance. Each shot is the screen (ImageMagick's import of the root
// window) cut to the window and the box open over it.
//   window_screenshots DEMO_FOLDER DOCS_FOLDER
// DEMO_FOLDER holds students.csv, awards.csv and basic.csv (a large instance, whose passes last
// long enough to show the progress line), awards-draft.csv (an award that breaks a rule) and
// the examples: ex-students.csv, ex-awards.csv (one award selects by GPA), ex-basic.csv, and
// ex-students-na.csv (one GPA cell "n/a").
//   window_screenshots --scaled DEMO_FOLDER DOCS_FOLDER
// takes only the summary of the examples' run, for a run under QT_SCALE_FACTOR=2.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QSettings>
#include <QTemporaryDir>

#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/settings.h"
#include "gui/summary_window.h"

namespace {

QString docs_folder;

// Runs the event loop for ms milliseconds.
void wait_ms(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until done() holds; exits the program after timeout_ms.
void wait_until(const std::function<bool()>& done, int timeout_ms, const char* what) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) {
      std::fprintf(stderr, "window_screenshots: gave up waiting for %s\n", what);
      std::exit(1);
    }
    wait_ms(50);
  }
}

// Saves the part of the screen around region (with a margin) as docs/<name>.
void shoot(const QString& name, const QRect& logical) {
  // The screen is captured in device pixels (QT_SCALE_FACTOR=2 doubles them).
  const qreal ratio = qApp->devicePixelRatio();
  const QRect region(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                     QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
  // Below the frame, Openbox draws a handle that the frame geometry leaves out.
  const QRect cut = region.adjusted(-12, -12, 12, 20);
  const QString geometry = QStringLiteral("%1x%2+%3+%4")
                               .arg(cut.width())
                               .arg(cut.height())
                               .arg(std::max(0, cut.x()))
                               .arg(std::max(0, cut.y()));
  const QString path = QDir(docs_folder).filePath(name);
  if (QProcess::execute(QStringLiteral("import"),
                        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                         geometry, QStringLiteral("+repage"), path}) != 0) {
    std::fprintf(stderr, "window_screenshots: import failed for %s\n", qPrintable(path));
    std::exit(1);
  }
  std::printf("%s (%s)\n", qPrintable(path), qPrintable(geometry));
}

// The program's own boxes; the folder chooser answers with a folder given in advance, and the
// box named by the next shot is photographed over the window and then dismissed with OK.
class ScreenshotDialogs final : public bursary::Dialogs {
 public:
  QString folder;
  QWidget* window = nullptr;
  QString next_box_shot;  // the file name for the next box

  QString choose_file(QWidget* parent, const QString& title, const QStringList& filters) override {
    return real_.choose_file(parent, title, filters);
  }
  QString choose_folder(QWidget*, const QString&) override { return folder; }
  bool show_error(QWidget* parent, const bursary::Message& message) override {
    photograph_next_box();
    return real_.show_error(parent, message);
  }
  bool show_info(QWidget* parent, const bursary::Message& message) override {
    photograph_next_box();
    return real_.show_info(parent, message);
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
    return real_.ask(parent, title, text);
  }
  void open_folder(const QString&) override {}

 private:
  void photograph_next_box() {
    const QString name = next_box_shot;
    QWidget* behind = window;
    QTimer::singleShot(0, [name, behind] {
      wait_until(
          [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
          },
          10000, "a box");
      wait_ms(700);  // mapped, placed by the window manager and painted
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!name.isEmpty()) shoot(name, behind->frameGeometry().united(box->frameGeometry()));
      box->button(QMessageBox::Ok)->click();
    });
  }
  bursary::QtDialogs real_;
};

}  // namespace

// Waits until the run has ended and the summary it opens is painted; returns the summary.
bursary::SummaryWindow* summary_of_run(bursary::MainWindow& window, int timeout_ms) {
  wait_until([&] { return !window.running(); }, timeout_ms, "the run to end");
  wait_until([&] { return window.summary_window() != nullptr; }, 10000, "the summary");
  wait_ms(1500);  // placed by the window manager and painted
  return window.summary_window();
}

// The screen as a whole (for a window that must fit it).
QRect whole_screen() {
  return QApplication::primaryScreen()->geometry().adjusted(12, 12, -12, -20);
}

int main(int argc, char** argv) {
  const bool scaled = argc == 4 && QByteArray(argv[1]) == "--scaled";
  if (argc != 3 && !scaled) {
    std::fprintf(stderr, "usage: window_screenshots [--scaled] DEMO_FOLDER DOCS_FOLDER\n");
    return 2;
  }
  const QDir demo(QString::fromLocal8Bit(argv[scaled ? 2 : 1]));
  docs_folder = QString::fromLocal8Bit(argv[scaled ? 3 : 2]);
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  bursary::BursaryApplication app(qt_argc, qt_argv);
  // The settings the shots make stay in a folder of their own, not the user's.
  QTemporaryDir settings_folder;
  QCoreApplication::setOrganizationName(QStringLiteral("bursary-screenshots"));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_folder.path());
  ScreenshotDialogs dialogs;
  dialogs.folder = demo.filePath(QStringLiteral("results"));
  QDir().mkpath(dialogs.folder);
  bursary::MainWindow window(dialogs);
  dialogs.window = &window;
  window.show();
  auto* student = window.findChild<QLineEdit*>(QStringLiteral("studentFileEntry"));
  auto* award = window.findChild<QLineEdit*>(QStringLiteral("awardFileEntry"));
  auto* basic = window.findChild<QLineEdit*>(QStringLiteral("baselineFileEntry"));
  auto* assign = window.findChild<QPushButton*>(QStringLiteral("AssignButton"));
  auto* cancel = window.findChild<QPushButton*>(QStringLiteral("CancelButton"));
  auto* progress = window.findChild<QLabel*>(QStringLiteral("progressLabel"));
  auto fill = [&](const char* students, const char* awards, const char* basics) {
    student->setText(demo.filePath(QString::fromLatin1(students)));
    award->setText(demo.filePath(QString::fromLatin1(awards)));
    basic->setText(demo.filePath(QString::fromLatin1(basics)));
  };

  if (scaled) {
    // The examples' summary at twice the size: it must fit the screen, buttons included.
    fill("ex-students.csv", "ex-awards.csv", "ex-basic.csv");
    wait_ms(1000);
    assign->click();
    summary_of_run(window, 60000);
    shoot(QStringLiteral("summary-scaled.png"), whole_screen());
    return 0;
  }

  fill("students.csv", "awards.csv", "basic.csv");
  wait_ms(1500);
  shoot(QStringLiteral("window.png"), window.frameGeometry());

  // The Settings dialog, and the line below the rows that says what differs from the defaults.
  {
    bursary::SettingsDialog settings(
        bursary::RunSettings{true, bursary::Proof::within_one_percent, 10}, &window);
    settings.show();
    wait_ms(1000);
    shoot(QStringLiteral("settings.png"), window.frameGeometry().united(settings.frameGeometry()));
  }
  window.set_settings(bursary::RunSettings{true, bursary::Proof::within_one_percent, 10});
  wait_ms(800);
  shoot(QStringLiteral("window-settings.png"), window.frameGeometry());
  window.set_settings(bursary::RunSettings{});
  wait_ms(500);

  // A run of the large instance: the progress line a few seconds into the main pass, then
  // Cancel and its box.
  assign->click();
  wait_until([&] { return progress->text().startsWith(QStringLiteral("Main pass")); }, 120000,
             "the main pass");
  // Once the solver has a solution and a bound, the line shows the gap between them.
  QElapsedTimer in_main_pass;
  in_main_pass.start();
  while (!progress->text().contains(QStringLiteral("gap")) && in_main_pass.elapsed() < 15000 &&
         window.running())
    wait_ms(100);
  wait_ms(300);
  if (!window.running()) {
    std::fprintf(stderr, "window_screenshots: the run ended before its screenshot\n");
    return 1;
  }
  shoot(QStringLiteral("window-running.png"), window.frameGeometry());
  dialogs.next_box_shot = QStringLiteral("box-cancelled.png");
  cancel->click();
  wait_until([&] { return !window.running(); }, 120000, "the cancelled run to end");
  wait_ms(500);

  // The same run to its end: the "Done" box with the folder, the files and the figures, then
  // the summary of its 100 awards (the 20 largest charted, the others summed) and its PDF.
  dialogs.next_box_shot = QStringLiteral("box-done.png");
  assign->click();
  if (bursary::SummaryWindow* summary = summary_of_run(window, 300000)) {
    shoot(QStringLiteral("summary.png"), summary->frameGeometry());
    const QString pdf = demo.filePath(QStringLiteral("summary.pdf"));
    summary->save_pdf(pdf);
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                       QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                       QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                       QDir(docs_folder).filePath(QStringLiteral("summary-pdf"))});
    std::printf("%s\n", qPrintable(QDir(docs_folder).filePath(QStringLiteral("summary-pdf.png"))));
    summary->close();
  }

  // A rule broken in the award policy file.
  fill("students.csv", "awards-draft.csv", "basic.csv");
  dialogs.next_box_shot = QStringLiteral("box-run-failed.png");
  assign->click();
  wait_until([&] { return !window.running(); }, 60000, "the failed run to end");
  wait_ms(500);

  // One cell of the student file that spoils its column, met by an award's selection.
  fill("ex-students-na.csv", "ex-awards.csv", "ex-basic.csv");
  dialogs.next_box_shot = QStringLiteral("box-student-cell.png");
  assign->click();
  wait_until([&] { return !window.running(); }, 60000, "the failed run to end");
  wait_ms(500);

  // A basic amount policy file that is not there.
  fill("students.csv", "awards.csv", "basic-amounts.csv");
  dialogs.next_box_shot = QStringLiteral("box-file-not-found.png");
  assign->click();
  wait_until([&] { return !window.running(); }, 60000, "the run to end");
  wait_ms(500);
  return 0;
}
