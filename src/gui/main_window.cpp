#include "gui/main_window.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QByteArray>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSizePolicy>
#include <QTimer>
#include <QToolButton>
#include <iostream>
#include <string>
#include <utility>

#include "app/messages.h"
#include "app/run.h"
#include "gui/dialogs.h"
#include "gui/run_sources.h"
#include "gui/run_texts.h"
#include "gui/settings.h"
#include "gui/summary_window.h"

namespace bursary {
namespace {

// The space around a file row's entry field (above and below) and "Add" button (left and right).
constexpr int entry_padding = 5;
constexpr int button_padding = 5;
// The frame's inner margin on every side.
constexpr int frame_padding = 5;
// An entry field shows a path of about this many characters in full.
constexpr int entry_characters = 60;
// How often the progress line is brought up to date while a run is going.
constexpr int progress_interval_ms = 100;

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
  out << failure_line(failure) << std::endl;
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

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      runner_([](const RunInputs& inputs, const RunControl& control) {
        return run(inputs, {}, control);
      }) {
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QStringLiteral("File Selector"));

  // The frame sits at the top at its natural height; the stretch below takes any extra height.
  auto* root_layout = new QVBoxLayout(this);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);
  frame = new QWidget(this);
  frame->setObjectName(QStringLiteral("frame"));
  root_layout->addWidget(frame);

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

  // "Cancel" sits right of "Assign" in Assign's own cell, shown only while a run is going, so
  // that Assign alone is centred under the entry fields when the window is idle.
  AssignButton = new QPushButton(QStringLiteral("Assign"), frame);
  AssignButton->setObjectName(QStringLiteral("AssignButton"));
  CancelButton = new QPushButton(QStringLiteral("Cancel"), frame);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->hide();
  auto* assign_row = new QHBoxLayout;
  assign_row->setContentsMargins(0, 0, 0, 0);
  assign_row->setSpacing(button_padding);
  assign_row->addWidget(AssignButton);
  assign_row->addWidget(CancelButton);
  grid_->addLayout(assign_row, 3, 1, 1, 2, Qt::AlignHCenter);
  connect(AssignButton, &QPushButton::clicked, this,
          [this] { dispatch_command([this] { get_assignment(); }); });
  connect(CancelButton, &QPushButton::clicked, this,
          [this] { dispatch_command([this] { cancel_run(); }); });

  // The progress line, below the frame, while a run is going.
  progressLabel = new QLabel(this);
  progressLabel->setObjectName(QStringLiteral("progressLabel"));
  progressLabel->setContentsMargins(frame_padding, 0, frame_padding, frame_padding);
  // A long line is cut at the window's edge rather than widening the window.
  progressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  progressLabel->hide();
  root_layout->addWidget(progressLabel);
  root_layout->addStretch(1);
  // Below the grid in the corner and out of the focus order, so that the rows and "Assign" keep
  // their places and their keyboard order.
  AboutButton = new QToolButton(this);
  AboutButton->setObjectName(QStringLiteral("AboutButton"));
  AboutButton->setText(QStringLiteral("About"));
  AboutButton->setAutoRaise(true);
  // Reached by Tab after the rows and Assign, never by a click's focus.
  AboutButton->setFocusPolicy(Qt::TabFocus);
  SettingsButton = new QToolButton(this);
  SettingsButton->setObjectName(QStringLiteral("SettingsButton"));
  SettingsButton->setText(QStringLiteral("Settings..."));
  SettingsButton->setAutoRaise(true);
  SettingsButton->setFocusPolicy(Qt::TabFocus);
  QBoxLayout* corner =
      padded(AboutButton, QBoxLayout::RightToLeft, {0, 0, frame_padding, frame_padding});
  corner->addWidget(SettingsButton);
  corner->addStretch(1);
  setTabOrder(SettingsButton, AboutButton);
  connect(SettingsButton, &QToolButton::clicked, this,
          [this] { dispatch_command([this] { edit_settings(); }); });
  root_layout->addLayout(corner);
  connect(AboutButton, &QToolButton::clicked, this,
          [this] { dispatch_command([this] { show_about(); }); });

  progress_timer_ = new QTimer(this);
  progress_timer_->setInterval(progress_interval_ms);
  connect(progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });

  // What is set for the next runs, below the rows when it differs from the defaults.
  settings_ = load_settings();
  settingsLabel = new QLabel(this);
  settingsLabel->setObjectName(QStringLiteral("settingsLabel"));
  settingsLabel->setContentsMargins(frame_padding, 0, frame_padding, frame_padding);
  settingsLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  root_layout->insertWidget(root_layout->indexOf(progressLabel), settingsLabel);
  show_settings_line();

  // Return and Enter in an entry field press Assign.
  for (QLineEdit* entry : {studentFileEntry, awardFileEntry, baselineFileEntry})
    connect(entry, &QLineEdit::returnPressed, this,
            [this] { dispatch_command([this] { get_assignment(); }); });

  centre_on_screen();
}

MainWindow::~MainWindow() {
  // The worker's destructor cancels the run and waits for its thread.
  worker_.reset();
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
  // Wide enough for a real path: a line edit's natural width holds 17 characters "x" besides its
  // frame and margins.
  entry->setMinimumWidth(entry->sizeHint().width() +
                         entry->fontMetrics().horizontalAdvance(QLatin1Char('x')) *
                             (entry_characters - 17));
  grid_->addLayout(padded(entry, QBoxLayout::TopToBottom, {0, entry_padding, 0, entry_padding}),
                   row, 1, 1, 2);

  auto* add = new QPushButton(QStringLiteral("Add"), parent);
  add->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  grid_->addLayout(padded(add, QBoxLayout::LeftToRight, {button_padding, 0, button_padding, 0}),
                   row, 3);
  add_buttons_.push_back(add);
  connect(add, &QPushButton::clicked, this,
          [this, entry] { dispatch_command([this, entry] { open_file(entry); }); });
  return entry;
}

void MainWindow::centre_on_screen() {
  adjustSize();
  if (const QScreen* on = screen())
    move(on->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::set_runner(Runner runner) { runner_ = std::move(runner); }

void MainWindow::open_file(QLineEdit* entry) {
  // "*" rather than "*.*": the latter would hide files whose names have no dot.
  // The chooser opens where the field's file is, or else in the folder last chosen from.
  const QFileInfo current(entry->text());
  const QString start = !entry->text().isEmpty() && current.absoluteDir().exists()
                            ? current.absolutePath()
                            : last_input_folder_;
  const QString path = dialogs_.choose_file_in(
      this, QStringLiteral("Select a CSV File"),
      {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*)")}, start);
  if (path.isEmpty()) return;
  entry->setText(path);
  last_input_folder_ = QFileInfo(path).absolutePath();
}

void MainWindow::get_assignment() {
  if (running()) return;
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

  RunInputs inputs{.student_file_path = to_path(student_file_path),
                   .award_setting_path = to_path(award_setting_path),
                   .basic_amounts_setting_path = to_path(basic_amounts_setting_path),
                   .folder_path = to_path(folder_path)};
  apply_settings(settings_, inputs);
  // The Summary can show the run in the other rounding too.
  inputs.explain_other_rounding = true;
  run_folder_ = folder_path;
  run_sources_ =
      sources_of(student_file_path, award_setting_path, basic_amounts_setting_path, folder_path);
  set_inputs_locked(true);
  AssignButton->setEnabled(false);
  CancelButton->setEnabled(true);
  CancelButton->show();
  worker_ = std::make_unique<RunWorker>(runner_, std::move(inputs), this, [this](RunEnding ending) {
    dispatch_command([this, &ending] { run_ended(std::move(ending)); });
  });
  show_progress();
  progressLabel->show();
  progress_timer_->start();
}

void MainWindow::cancel_run() {
  if (!worker_) return;
  worker_->cancel();
  CancelButton->setEnabled(false);
  show_progress();
}

void MainWindow::show_progress() {
  if (!worker_) return;
  progressLabel->setText(
      progress_text(worker_->latest(), worker_->seconds(), worker_->cancelling()));
}

void MainWindow::run_ended(RunEnding ending) {
  if (asking_to_close_) {
    // The question about closing is open: its answer decides what becomes of this ending.
    ending_while_asking_ = std::move(ending);
    return;
  }
  finish_run();
  if (close_after_run_) {
    close();
    return;
  }
  report_ending(ending);
}

void MainWindow::finish_run() {
  worker_->wait();
  worker_.reset();
  progress_timer_->stop();
  progressLabel->hide();
  CancelButton->hide();
  AssignButton->setEnabled(true);
  set_inputs_locked(false);
}

void MainWindow::set_inputs_locked(bool locked) {
  // The paths of a run stay as they were read; they are editable again once it has ended.
  for (QLineEdit* entry : {studentFileEntry, awardFileEntry, baselineFileEntry})
    entry->setReadOnly(locked);
  for (QPushButton* add : add_buttons_) add->setEnabled(!locked);
  SettingsButton->setEnabled(!locked);
}

void MainWindow::edit_settings() {
  if (running()) return;
  RunSettings changed = settings_;
  if (!dialogs_.edit_settings(this, changed)) return;
  set_settings(changed);
}

void MainWindow::set_settings(const RunSettings& settings) {
  settings_ = settings;
  save_settings(settings_);
  show_settings_line();
}

void MainWindow::show_settings_line() {
  const QString line = settings_line(settings_);
  settingsLabel->setText(line);
  settingsLabel->setVisible(!line.isEmpty());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Return and Enter press the focused button, as Space does; a button of a plain window lets
  // them through to here.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        button != nullptr && button->isEnabled() && button->isVisible()) {
      button->click();
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::report_ending(const RunEnding& ending) {
  if (ending.failure) {
    try {
      std::rethrow_exception(ending.failure);
    } catch (const std::exception& failure) {
      report_failure(std::cerr, failure);
      dialogs_.show_error(this, {QStringLiteral("Run failed"), failure_box_text(failure),
                                 failure_informative_text(failure), QString()});
    } catch (...) {
      std::cerr << "error: unknown failure" << std::endl;
      dialogs_.show_error(this, {QStringLiteral("Run failed"),
                                 QStringLiteral("error: unknown failure"), QString(), QString()});
    }
    return;
  }
  const RunResult& result = ending.result;
  const OutcomeMessage words = outcome_message(result);
  const Message message{QString::fromStdString(words.title), QString::fromStdString(words.text),
                        informative_text(result, run_folder_), QString()};
  switch (result.outcome) {
    case RunOutcome::done: {
      Message done = message;
      done.informative += QStringLiteral("\n\nFrom:\n") + sources_text(run_sources_);
      done.action = QStringLiteral("Open Folder");
      if (dialogs_.show_info(this, done)) dialogs_.open_folder(run_folder_);
      show_summary(result);
      return;
    }
    case RunOutcome::cancelled:
      dialogs_.show_info(this, message);
      return;
    default:
      dialogs_.show_error(this, message);
      return;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!running()) {
    event->accept();
    return;
  }
  // Closing waits for the worker: the window goes once the run has ended.
  event->ignore();
  if (close_after_run_ || asking_to_close_) return;
  asking_to_close_ = true;
  const bool close_now =
      dialogs_.ask(this, QStringLiteral("Run in progress"),
                   QStringLiteral("A run is going. Cancel it and close the window?"));
  asking_to_close_ = false;
  if (close_now) {
    close_after_run_ = true;
    worker_->cancel();
  }
  if (!ending_while_asking_) return;
  // The run ended while the question was open.
  const RunEnding ending = std::move(*ending_while_asking_);
  ending_while_asking_.reset();
  finish_run();
  if (close_now)
    event->accept();
  else
    report_ending(ending);
}

QString MainWindow::get_result_path() {
  QSettings kept;
  const QString folder =
      dialogs_.choose_folder_in(this, QStringLiteral("Select a Folder"),
                                kept.value(QStringLiteral("files/last_output_folder")).toString());
  if (!folder.isEmpty()) kept.setValue(QStringLiteral("files/last_output_folder"), folder);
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

void MainWindow::show_error(const QString& title, const QString& msg, const QString& informative) {
  dialogs_.show_error(this, {title, msg, informative, QString()});
}

void MainWindow::show_info(const QString& title, const QString& msg, const QString& informative) {
  dialogs_.show_info(this, {title, msg, informative, QString()});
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
  summary_ = new SummaryWindow(result.explanation, settings_.cents, this);
  summary_->set_other_rounding(result.other_rounding);
  summary_->set_result(result.tables, run_folder_);
  summary_->set_sources(run_sources_);
  connect(summary_, &SummaryWindow::cents_changed, this, [this](bool cents) {
    RunSettings changed = settings_;
    changed.cents = cents;
    set_settings(changed);
  });
  place_beside(*summary_, *this);
  summary_->show();
}

}  // namespace bursary
