#include "gui/main_window.h"

#include <QBoxLayout>
#include <QByteArray>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSizePolicy>
#include <QToolButton>
#include <iostream>
#include <string>

#include "app/messages.h"
#include "app/run.h"
#include "base/errors.h"
#include "gui/dialogs.h"
#include "gui/summary_window.h"

namespace bursary {
namespace {

// The space around a file row's entry field (above and below) and "Add" button (left and right).
constexpr int entry_padding = 5;
constexpr int button_padding = 5;
// The frame's inner margin on every side.
constexpr int frame_padding = 5;

// A failure report is one line, whatever the texts inside it hold.
std::string on_one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The paths go to the readers byte for byte as the file system names them.
std::string to_path(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Reports the failure being handled; called only inside a catch block.
void report_current_failure() noexcept {
  try {
    throw;
  } catch (const std::exception& failure) {
    report_failure(std::cerr, failure);
  } catch (...) {
    std::cerr << "error: unknown failure" << std::endl;
  }
}

// Shows the busy cursor for as long as it lives, however the scope is left.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Puts widget inside a layout whose margins give it space outside itself, in its grid cell.
QBoxLayout* padded(QWidget* widget, QBoxLayout::Direction direction, const QMargins& space) {
  auto* layout = new QBoxLayout(direction);
  layout->setContentsMargins(space);
  layout->setSpacing(0);
  layout->addWidget(widget);
  return layout;
}

}  // namespace

void report_failure(std::ostream& out, const std::exception& failure) {
  const auto* error = dynamic_cast<const BursaryError*>(&failure);
  std::string line = std::string(error ? error->kind() : "error") + ": " + failure.what();
  if (error && !error->context().empty()) line += " (" + error->context() + ")";
  out << on_one_line(line) << std::endl;
}

void dispatch_command(const std::function<void()>& command) noexcept {
  try {
    command();
  } catch (...) {
    report_current_failure();
  }
}

BursaryApplication::BursaryApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool BursaryApplication::notify(QObject* receiver, QEvent* event) {
  // Qt's event loop must never see an exception; the button commands catch their own, and this
  // catches whatever another event handler lets escape.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report_current_failure();
    return false;
  }
}

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QStringLiteral("File Selector"));

  // The frame sits at the top at its natural height; the stretch below takes any extra height.
  auto* root_layout = new QVBoxLayout(this);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);
  frame = new QWidget(this);
  frame->setObjectName(QStringLiteral("frame"));
  root_layout->addWidget(frame);
  root_layout->addStretch(1);

  // Cells touch each other; the only space is the frame's margin and the widgets' own padding.
  grid_ = new QGridLayout(frame);
  grid_->setContentsMargins(frame_padding, frame_padding, frame_padding, frame_padding);
  grid_->setSpacing(0);
  grid_->setColumnStretch(1, 1);

  studentFileEntry = create_file_row(frame, QStringLiteral("Student Information Table"), 0);
  studentFileEntry->setObjectName(QStringLiteral("studentFileEntry"));
  awardFileEntry = create_file_row(frame, QStringLiteral("Award Policy Table"), 1);
  awardFileEntry->setObjectName(QStringLiteral("awardFileEntry"));
  baselineFileEntry = create_file_row(frame, QStringLiteral("Basic Amount Policy Table"), 2);
  baselineFileEntry->setObjectName(QStringLiteral("baselineFileEntry"));

  AssignButton = new QPushButton(QStringLiteral("Assign"), frame);
  AssignButton->setObjectName(QStringLiteral("AssignButton"));
  grid_->addWidget(AssignButton, 3, 1, 1, 2, Qt::AlignHCenter);
  connect(AssignButton, &QPushButton::clicked, this,
          [this] { dispatch_command([this] { get_assignment(); }); });

  // Below the grid in the corner and out of the focus order, so that the rows and "Assign" keep
  // their places and their keyboard order.
  AboutButton = new QToolButton(this);
  AboutButton->setObjectName(QStringLiteral("AboutButton"));
  AboutButton->setText(QStringLiteral("About"));
  AboutButton->setAutoRaise(true);
  AboutButton->setFocusPolicy(Qt::NoFocus);
  QBoxLayout* corner =
      padded(AboutButton, QBoxLayout::RightToLeft, {0, 0, frame_padding, frame_padding});
  corner->addStretch(1);
  root_layout->addLayout(corner);
  connect(AboutButton, &QToolButton::clicked, this,
          [this] { dispatch_command([this] { show_about(); }); });
}

QLineEdit* MainWindow::create_file_row(QWidget* parent, const QString& label_text, int row) {
  // Created in this order, the widgets also take the keyboard focus in this order.
  auto* label = new QLabel(label_text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  grid_->addWidget(label, row, 0);

  auto* entry = new QLineEdit(parent);
  // An entry field fills its cell in height too, which a line edit does not do by itself.
  entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  grid_->addLayout(padded(entry, QBoxLayout::TopToBottom, {0, entry_padding, 0, entry_padding}),
                   row, 1, 1, 2);

  auto* add = new QPushButton(QStringLiteral("Add"), parent);
  add->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  grid_->addLayout(padded(add, QBoxLayout::LeftToRight, {button_padding, 0, button_padding, 0}),
                   row, 3);
  connect(add, &QPushButton::clicked, this,
          [this, entry] { dispatch_command([this, entry] { open_file(entry); }); });
  return entry;
}

void MainWindow::open_file(QLineEdit* entry) {
  // "*" rather than "*.*": the latter would hide files whose names have no dot.
  const QString path =
      dialogs_.choose_file(this, QStringLiteral("Select a CSV File"),
                           {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*)")});
  if (!path.isEmpty()) entry->setText(path);
}

void MainWindow::get_assignment() {
  const QString folder_path = get_result_path();
  // The entries are tested in this order, not in the order of the rows, each empty one in a box.
  const QString award_setting_path =
      get_entry_value(awardFileEntry, QStringLiteral("Input Error"),
                      QStringLiteral("No award setting file selected."));
  const QString student_file_path =
      get_entry_value(studentFileEntry, QStringLiteral("Input Error"),
                      QStringLiteral("No student info file selected."));
  const QString basic_amounts_setting_path =
      get_entry_value(baselineFileEntry, QStringLiteral("Input Error"),
                      QStringLiteral("No basic amounts policy file selected."));
  if (folder_path.isEmpty() || award_setting_path.isEmpty() || student_file_path.isEmpty() ||
      basic_amounts_setting_path.isEmpty())
    return;

  const RunInputs inputs{.student_file_path = to_path(student_file_path),
                         .award_setting_path = to_path(award_setting_path),
                         .basic_amounts_setting_path = to_path(basic_amounts_setting_path),
                         .folder_path = to_path(folder_path),
                         .cents = cents_};
  RunResult result;
  {
    // The busy cursor goes before any box opens, and also when the run fails.
    const BusyCursor busy;
    result = run(inputs);
  }
  const OutcomeMessage message = outcome_message(result);
  const QString title = QString::fromStdString(message.title);
  const QString text = QString::fromStdString(message.text);
  if (result.outcome == RunOutcome::done) {
    show_info(title, text);
    show_summary(result);
  } else
    show_error(title, text);
}

QString MainWindow::get_result_path() {
  const QString folder = dialogs_.choose_folder(this, QStringLiteral("Select a Folder"));
  if (folder.isEmpty())
    show_error(QStringLiteral("Missing Output Directory"),
               QStringLiteral("Please select an output directory"));
  return folder;
}

QString MainWindow::get_entry_value(QLineEdit* entry, const QString& error_title,
                                    const QString& error_msg) {
  // Not trimmed: a path of spaces only is a path, and goes to the reader as it is.
  const QString value = entry->text();
  if (value.isEmpty()) show_error(error_title, error_msg);
  return value;
}

void MainWindow::show_error(const QString& title, const QString& msg) {
  dialogs_.show_error(this, title, msg);
}

void MainWindow::show_info(const QString& title, const QString& msg) {
  dialogs_.show_info(this, title, msg);
}

void MainWindow::show_about() {
  dialogs_.show_about(this, QStringLiteral("About Bursary"),
                      QStringLiteral("Bursary %1\n\nShares scholarship and bursary money among "
                                     "students, fairly and provably well.")
                          .arg(QCoreApplication::applicationVersion()));
}

SummaryWindow* MainWindow::summary_window() const { return summary_.data(); }

void MainWindow::show_summary(const RunResult& result) {
  if (!result.explanation) return;
  if (summary_) summary_->close();
  summary_ = new SummaryWindow(result.explanation, cents_, this);
  connect(summary_, &SummaryWindow::cents_changed, this, [this](bool cents) { cents_ = cents; });
  summary_->show();
}

}  // namespace bursary
