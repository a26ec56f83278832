#pragma once

// What the window tests share: one application object, scripted dialogs and a fixture that
// builds the main window and drives it as a user does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/settings.h"
#include "isolated_settings.h"

namespace window_test {

inline const QString data_dir = QStringLiteral(BURSARY_TEST_DATA "/gui/");
inline const QStringList result_files = {"remainder.csv", "result.csv", "eligibilities.csv"};

// One application object for the whole program, made only when tests run (listing them needs
// none), of the program's own class so that its event dispatch is the one under test.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<bursary::BursaryApplication>(argc_, argv_);
    isolate_settings();
    previous_handler_ = qInstallMessageHandler(&QtEnvironment::filter);
  }
  void TearDown() override { app_.reset(); }

 private:
  // The offscreen platform warns whenever a window's minimum size changes (the progress line
  // appears), which a desktop's platform does not; the tests read the standard error stream.
  static void filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    if (previous_handler_) previous_handler_(type, context, text);
  }
  static inline QtMessageHandler previous_handler_ = nullptr;
  int argc_ = 1;
  char name_[9] = "gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<bursary::BursaryApplication> app_;
};
[[maybe_unused]] inline const auto* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Records every dialog as one line ("error: Title / Text"), with the informative text and the
// action button of each box, and answers choosers, questions and action buttons from queues;
// notes whether the busy cursor was showing when each dialog opened.
class ScriptedDialogs final : public bursary::Dialogs {
 public:
  std::deque<QString> files;
  std::deque<QString> folders;
  std::deque<bool> answers;         // to questions; true: Yes
  std::deque<bool> action_presses;  // for boxes with an action button; none left: OK
  std::vector<std::string> calls;
  std::vector<QString> informatives;  // one per box
  std::vector<QString> actions;       // one per box
  std::vector<QStringList> filters;
  std::vector<QWidget*> parents;
  std::vector<QString> opened_folders;
  bool busy_at_a_dialog = false;
  std::function<void()> on_question;                    // called while a question is open
  std::vector<QString> start_folders;                   // where each chooser was asked to open
  std::optional<bursary::RunSettings> settings_answer;  // the Settings dialog's; none: Cancel

  QString choose_file(QWidget* parent, const QString& title, const QStringList& f) override {
    record(parent, "file: " + title);
    filters.push_back(f);
    return next(files);
  }
  QString choose_folder(QWidget* parent, const QString& title) override {
    record(parent, "folder: " + title);
    return next(folders);
  }
  QString choose_file_in(QWidget* parent, const QString& title, const QStringList& f,
                         const QString& folder) override {
    start_folders.push_back(folder);
    return choose_file(parent, title, f);
  }
  QString choose_folder_in(QWidget* parent, const QString& title, const QString& folder) override {
    start_folders.push_back(folder);
    return choose_folder(parent, title);
  }
  bool edit_settings(QWidget* parent, bursary::RunSettings& settings) override {
    record(parent, "settings");
    if (!settings_answer) return false;
    settings = *settings_answer;
    return true;
  }
  bool show_error(QWidget* parent, const bursary::Message& message) override {
    return box(parent, "error: ", message);
  }
  bool show_info(QWidget* parent, const bursary::Message& message) override {
    return box(parent, "info: ", message);
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
    record(parent, "question: " + title + " / " + text);
    if (on_question) on_question();
    if (answers.empty()) {
      ADD_FAILURE() << "a question that the test did not expect";
      return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void open_folder(const QString& path) override { opened_folders.push_back(path); }
  void show_about(QWidget* parent, const QString& title, const QString& text) override {
    record(parent, "about: " + title + " / " + text);
  }

  // The informative text of the last box.
  std::string last_informative() const {
    return informatives.empty() ? std::string() : informatives.back().toStdString();
  }

 private:
  void record(QWidget* parent, const QString& line) {
    calls.push_back(line.toStdString());
    parents.push_back(parent);
    if (QGuiApplication::overrideCursor()) busy_at_a_dialog = true;
  }
  bool box(QWidget* parent, const char* kind, const bursary::Message& message) {
    record(parent, kind + message.title + " / " + message.text);
    informatives.push_back(message.informative);
    actions.push_back(message.action);
    if (message.action.isEmpty() || action_presses.empty()) return false;
    const bool pressed = action_presses.front();
    action_presses.pop_front();
    return pressed;
  }
  static QString next(std::deque<QString>& queue) {
    if (queue.empty()) {
      ADD_FAILURE() << "a chooser opened that the test did not expect";
      return {};
    }
    QString answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(output.isValid());
    clear_settings();
    window = std::make_unique<bursary::MainWindow>(dialogs);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    frame = window->findChild<QWidget*>(QStringLiteral("frame"));
    ASSERT_NE(frame, nullptr);
    grid = qobject_cast<QGridLayout*>(frame->layout());
    ASSERT_NE(grid, nullptr);
    for (const char* name : {"studentFileEntry", "awardFileEntry", "baselineFileEntry"}) {
      entries.push_back(window->findChild<QLineEdit*>(QString::fromLatin1(name)));
      ASSERT_NE(entries.back(), nullptr) << name;
    }
    assign = window->findChild<QPushButton*>(QStringLiteral("AssignButton"));
    ASSERT_NE(assign, nullptr);
    cancel = window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    ASSERT_NE(cancel, nullptr);
    progress = window->findChild<QLabel*>(QStringLiteral("progressLabel"));
    ASSERT_NE(progress, nullptr);
  }
  void TearDown() override {
    // A test that fails in the middle of a run must not leave the run going into the next test.
    if (window && window->running()) {
      ADD_FAILURE() << "the run was still going at the end of the test";
      window.reset();
    }
  }

  // The widget laid out in a cell, directly or as the one widget of a padding layout.
  QWidget* widget_at(int row, int column) const {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    if (!item) return nullptr;
    if (item->widget()) return item->widget();
    if (item->layout() && item->layout()->count() == 1) return item->layout()->itemAt(0)->widget();
    return nullptr;
  }
  // The index of the grid item that holds widget, directly or in its layout; -1 for none.
  int grid_index_of(const QWidget* widget) const {
    for (int i = 0; i < grid->count(); ++i) {
      QLayoutItem* item = grid->itemAt(i);
      if (item->widget() == widget || (item->layout() && item->layout()->indexOf(widget) >= 0))
        return i;
    }
    return -1;
  }
  // The grid item that holds widget (row, column, row span, column span).
  std::vector<int> position_of(const QWidget* widget) const {
    const int index = grid_index_of(widget);
    if (index < 0) return {};
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid->getItemPosition(index, &row, &column, &row_span, &column_span);
    return {row, column, row_span, column_span};
  }
  QLabel* label(int row) const { return qobject_cast<QLabel*>(widget_at(row, 0)); }
  QPushButton* add_button(int row) const { return qobject_cast<QPushButton*>(widget_at(row, 3)); }
  // The rectangle of columns 1 and 2 of a row, in frame coordinates.
  QRect entry_cells(int row) const {
    return QRect(grid->cellRect(row, 1).topLeft(), grid->cellRect(row, 2).bottomRight());
  }
  // The Assign button's room left and right of it within columns 1 and 2 (equal up to rounding).
  void expect_assign_centred() const {
    const QRect cells = entry_cells(3);
    const int left = assign->geometry().left() - cells.left();
    const int right = cells.right() - assign->geometry().right();
    EXPECT_GE(left, 0);
    EXPECT_LE(std::abs(left - right), 1) << left << " left of Assign, " << right << " right";
  }
  void settle() const {
    window->layout()->activate();
    grid->activate();
  }

  void fill(const QString& students, const QString& awards, const QString& basic) {
    entries[0]->setText(students);
    entries[1]->setText(awards);
    entries[2]->setText(basic);
  }
  void fill_from_data(const char* students, const char* awards, const char* basic) {
    fill(data_dir + students, data_dir + awards, data_dir + basic);
  }
  std::vector<QString> entry_texts() const {
    return {entries[0]->text(), entries[1]->text(), entries[2]->text()};
  }
  // Presses "Assign" with the mouse, as a user does, choosing folder (empty: cancel); the run,
  // if one starts, goes on on its worker thread.
  void start_assign(const QString& folder) {
    dialogs.folders.push_back(folder);
    QTest::mouseClick(assign, Qt::LeftButton);
  }
  // Waits (running the event loop) until no run is going; false when one still is after timeout.
  bool wait_for_run_end(int timeout_ms = 60000) {
    return QTest::qWaitFor([this] { return !window->running(); }, timeout_ms);
  }
  // Presses "Assign" as start_assign does and waits until the run has ended and its box is shown.
  void press_assign(const QString& folder) {
    start_assign(folder);
    EXPECT_TRUE(wait_for_run_end()) << "the run did not end";
  }
  // Puts a file of each result name into the output folder, as an earlier run would have left.
  void write_earlier_results() const {
    for (const QString& name : result_files) {
      QFile earlier(output.filePath(name));
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
      earlier.write("earlier run of " + name.toUtf8() + "\n");
    }
  }
  // Every entry of the output folder, hidden ones included, with the content of each file.
  std::map<QString, QByteArray> output_snapshot() const {
    std::map<QString, QByteArray> snapshot;
    const QDir folder(output.path());
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      snapshot[name] = QFileInfo(folder.filePath(name)).isDir() ? "<folder>" : output_file(name);
    return snapshot;
  }
  QStringList files_in_output() const {
    return QDir(output.path()).entryList(QDir::Files, QDir::Name);
  }
  QByteArray output_file(const QString& name) const {
    QFile file(output.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir output;
  ScriptedDialogs dialogs;
  std::unique_ptr<bursary::MainWindow> window;
  QWidget* frame = nullptr;
  QGridLayout* grid = nullptr;
  std::vector<QLineEdit*> entries;
  QPushButton* assign = nullptr;
  QPushButton* cancel = nullptr;
  QLabel* progress = nullptr;
};

}  // namespace window_test
