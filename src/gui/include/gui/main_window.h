#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "gui/run_sources.h"
#include "gui/run_worker.h"
#include "gui/settings.h"

class QCloseEvent;
class QEvent;
class QKeyEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QToolButton;
class QTimer;

namespace bursary {

class Dialogs;
class SummaryWindow;
struct RunResult;

/// Writes the one-line failure report of a failure that no one handled: its kind (the
/// BursaryError's kind, or "error" for any other exception), its message and, when it has one,
/// its context in parentheses. Line breaks inside the texts become spaces.
void report_failure(std::ostream& out, const std::exception& failure);

/// Calls command; a failure that escapes it is reported on the standard error stream and goes no
/// further, so that the window stays open and keeps its paths.
void dispatch_command(const std::function<void()>& command) noexcept;

/// The window program's application object. Its event dispatch reports every failure that
/// escapes an event handler on the standard error stream and goes on with the next event.
class BursaryApplication : public QApplication {
 public:
  /// argc must outlive the application, as for QApplication.
  BursaryApplication(int& argc, char** argv);
  /// Delivers event to receiver; a failure is reported and the event counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;
};

/// The main window ("root", titled "File Selector"): three file rows (label, entry field, "Add")
/// and the "Assign" button, on a grid inside "frame", with "Cancel" beside "Assign" and a
/// progress line below the frame while a run is going. A run goes on a worker thread, so the
/// window keeps repainting and taking input. Its dialogs go through `dialogs`, which must outlive
/// the window.
class MainWindow : public QWidget {
 public:
  explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);
  /// Cancels a run that is going and waits for it to end.
  ~MainWindow() override;

  /// Lets the user pick a CSV file; a chosen path replaces the entry's text, a cancel keeps it.
  void open_file(QLineEdit* entry);

  /// The Assign action: asks for the output folder, collects the three paths (each empty one
  /// reported in its own box) and starts one run on the worker thread; when the run ends, shows
  /// the box its outcome calls for. Does nothing while a run is going.
  void get_assignment();

  /// Asks for the output folder; on a cancel shows "Missing Output Directory" and returns empty.
  QString get_result_path();

  /// Returns the entry's whole text unchanged; shows the given error box first when it is empty.
  QString get_entry_value(QLineEdit* entry, const QString& error_title, const QString& error_msg);

  /// Shows a modal error box over the window.
  void show_error(const QString& title, const QString& msg, const QString& informative = {});

  /// Shows a modal information box over the window.
  void show_info(const QString& title, const QString& msg, const QString& informative = {});

  /// Whether a run is going (from Assign until its ending is handled).
  bool running() const noexcept { return worker_ != nullptr; }

  /// Replaces what performs a run (bursary::run unless set); for tests.
  void set_runner(Runner runner);

  /// Shows the About box: the program's name, the application's version
  /// (QCoreApplication::applicationVersion) and what the program does.
  void show_about();

  /// Opens the "Settings" dialog; confirmed settings apply from the next Assign and are kept.
  void edit_settings();
  /// Sets (and keeps) the settings of the next runs, and shows them below the rows.
  void set_settings(const RunSettings& settings);
  /// The settings of the next runs.
  const RunSettings& settings() const noexcept { return settings_; }

  /// Opens the non-modal summary of a completed run (replacing an earlier one) beside the
  /// window; its whole-cents box re-rounds what it shows and sets whether the next runs write
  /// whole cents. Does nothing for a run that did not complete.
  void show_summary(const RunResult& result);
  /// The summary window open now, or null.
  SummaryWindow* summary_window() const;

 protected:
  /// Closing during a run asks first; on Yes the run is cancelled and the window closes once the
  /// worker has ended, without the run's box.
  void closeEvent(QCloseEvent* event) override;
  /// Return and Enter press the focused button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Places the label, the entry field and the "Add" button of one file row; returns the entry.
  QLineEdit* create_file_row(QWidget* parent, const QString& label_text, int row);
  // Puts the window in the middle of the screen it is on.
  void centre_on_screen();
  // Cancel's command: asks the run to stop.
  void cancel_run();
  // Shows the run's latest progress in the progress line.
  void show_progress();
  // Called on the window's thread when the worker has ended.
  void run_ended(RunEnding ending);
  // Lets the worker go and puts the window back as it is between runs.
  void finish_run();
  // Makes the entry fields read-only and the "Add" and "Settings" buttons unusable, or undoes it.
  void set_inputs_locked(bool locked);
  // Shows the settings line below the rows, hidden for the defaults.
  void show_settings_line();
  // Shows the box a run's ending calls for (the failure also goes to the standard error stream).
  void report_ending(const RunEnding& ending);

  Dialogs& dialogs_;
  Runner runner_;
  QWidget* frame = nullptr;
  QGridLayout* grid_ = nullptr;
  QLineEdit* studentFileEntry = nullptr;
  QLineEdit* awardFileEntry = nullptr;
  QLineEdit* baselineFileEntry = nullptr;
  QPushButton* AssignButton = nullptr;
  QToolButton* AboutButton = nullptr;
  QPointer<SummaryWindow> summary_;
  QToolButton* SettingsButton = nullptr;
  QLabel* settingsLabel = nullptr;
  std::vector<QPushButton*> add_buttons_;
  RunSettings settings_;       // of the next runs; kept from one start to the next
  RunSources run_sources_;     // the input files of the run going or last ended
  QString last_input_folder_;  // where the last file was chosen from
  QPushButton* CancelButton = nullptr;
  QLabel* progressLabel = nullptr;
  QTimer* progress_timer_ = nullptr;
  std::unique_ptr<RunWorker> worker_;
  QString run_folder_;                            // the output folder of the run that is going
  bool asking_to_close_ = false;                  // the question before closing is open
  bool close_after_run_ = false;                  // the user chose to close during the run
  std::optional<RunEnding> ending_while_asking_;  // a run that ended while the question was open
};

}  // namespace bursary
