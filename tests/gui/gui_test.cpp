// The main window and the Assign action, driven through their buttons with scripted dialogs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "window_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using window_test::data_dir;
using window_test::result_files;
using window_test::ScriptedDialogs;
using window_test::WindowTest;

// ---- the window's layout ----

TEST_F(WindowTest, WindowIsTitledAndResizableWithOneFrameInside) {
  EXPECT_EQ(window->windowTitle(), "File Selector");
  EXPECT_EQ(window->objectName(), "root");
  EXPECT_EQ(frame->parentWidget(), window.get());
  // QWIDGETSIZE_MAX is Qt's default maximum in both directions, so equality here means that
  // nothing has fixed or capped the window's size.
  EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(window->size(), window->sizeHint()) << "opens at the natural size of its contents";
  EXPECT_EQ(grid->rowCount(), 4);
  EXPECT_EQ(grid->columnCount(), 4);
  // Column 1 alone has a stretch factor, so spare width goes to the entries. The resize test
  // further down depends on this.
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(grid->columnStretch(column), column == 1 ? 1 : 0) << "column " << column;
  for (int row = 0; row < 4; ++row) EXPECT_EQ(grid->rowStretch(row), 0) << "row " << row;
  EXPECT_EQ(grid->contentsMargins(), QMargins(5, 5, 5, 5));
}

TEST_F(WindowTest, EachRowHasItsLabelEntryAndAddButtonInItsCells) {
  const QStringList texts = {"Student Information Table", "Award Policy Table",
                             "Basic Amount Policy Table"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and a null one
    // would crash the whole test program.
    ASSERT_NE(label(row), nullptr);
    EXPECT_EQ(label(row)->text(), texts[row]);
    EXPECT_EQ(label(row)->alignment(), Qt::AlignCenter);
    // The numbers are row, column, row span and column span. For row 2 the label is {2, 0, 1, 1}
    // and the entry {2, 1, 1, 2}: the entry covers columns 1 and 2 and leaves column 3 to the
    // button.
    EXPECT_EQ(position_of(label(row)), (std::vector<int>{row, 0, 1, 1}));
    EXPECT_EQ(position_of(entries[row]), (std::vector<int>{row, 1, 1, 2}));
    EXPECT_TRUE(entries[row]->text().isEmpty());
    ASSERT_NE(add_button(row), nullptr);
    EXPECT_EQ(add_button(row)->text(), "Add");
    EXPECT_EQ(position_of(add_button(row)), (std::vector<int>{row, 3, 1, 1}));
  }
  EXPECT_EQ(assign->text(), "Assign");
  EXPECT_EQ(position_of(assign), (std::vector<int>{3, 1, 1, 2}));
  // Assign covers columns 1 and 2 of the last row. The cells on both sides must stay empty, or the
  // button would no longer stand alone there.
  EXPECT_EQ(grid->itemAtPosition(3, 0), nullptr);
  EXPECT_EQ(grid->itemAtPosition(3, 3), nullptr);
}

TEST_F(WindowTest, WidgetsFillTheirCellsWithTheirPadding) {
  // Qt recomputes layouts in response to events rather than at once, so the window has to settle
  // before a geometry is read.
  settle();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(label(row)->geometry(), grid->cellRect(row, 0));
    // adjusted() moves the edges by left, top, right and bottom. The entry is therefore inset by 5
    // pixels above and below, and the button on the next line by 5 pixels on its left and right.
    EXPECT_EQ(entries[row]->geometry(), entry_cells(row).adjusted(0, 5, 0, -5));
    EXPECT_EQ(add_button(row)->geometry(), grid->cellRect(row, 3).adjusted(5, 0, -5, 0));
    // Cells touch: nothing lies between a label and its entry, or an entry and its "Add".
    EXPECT_EQ(grid->cellRect(row, 0).right() + 1, grid->cellRect(row, 1).left());
  }
  EXPECT_EQ(label(0)->geometry().topLeft(), QPoint(5, 5)) << "the frame's inner margin";
  // QRect::right() is the last pixel inside the rectangle, not the first one beyond it, hence the
  // extra 1. A last column that ends at pixel 394 has 5 pixels of margin after it, which makes the
  // frame 394 + 5 + 1 = 400 wide.
  EXPECT_EQ(grid->cellRect(0, 3).right() + 5 + 1, frame->width());
  EXPECT_EQ(grid->cellRect(3, 1).bottom() + 5 + 1, frame->height());
  EXPECT_EQ(assign->size(), assign->sizeHint()) << "the Assign button keeps its natural size";
  expect_assign_centred();
  // The alignment on the layout item is what lets the button keep its size hint. Without it the
  // layout would stretch the button over both of its cells.
  EXPECT_EQ(grid->itemAt(grid_index_of(assign))->alignment(), Qt::AlignHCenter);
}

TEST_F(WindowTest, ExtraWidthGoesToTheEntriesAndExtraHeightStaysBelowTheFrame) {
  settle();
  // The natural sizes are taken before the resize, so the checks compare differences and hold for
  // whatever font or style the platform uses.
  const QSize natural = window->size();
  const QRect frame_before = frame->geometry();
  const int label_width = label(0)->width();
  const int add_width = add_button(0)->width();
  const int entry_width = entries[0]->width();
  const int entry_height = entries[0]->height();

  window->resize(natural + QSize(200, 150));
  settle();
  EXPECT_EQ(window->size(), natural + QSize(200, 150));
  // The frame takes all of the 200 extra pixels of width and none of the 150 of height. It also
  // stays at the top left corner, so the spare height lies below it.
  EXPECT_EQ(frame->geometry(), QRect(0, 0, natural.width() + 200, frame_before.height()));
  for (int row = 0; row < 3; ++row) {
    // The entry grows by the full 200, which leaves nothing for the label and the button; the two
    // checks below confirm that these kept their widths.
    EXPECT_EQ(entries[row]->width(), entry_width + 200);
    EXPECT_EQ(entries[row]->height(), entry_height);
    EXPECT_EQ(label(row)->width(), label_width);
    EXPECT_EQ(add_button(row)->width(), add_width);
  }
  expect_assign_centred();
}

TEST_F(WindowTest, EntriesShowARealPathInFull) {
  const QString path =
      QStringLiteral("/home/aid-office/Documents/Bursaries 2026/students-march.csv");
  // The length of the path is what makes this a real test of the field's width. The check stops a
  // later edit from shortening the path and so weakening the test unnoticed.
  ASSERT_EQ(path.size(), 60);
  for (QLineEdit* entry : entries) {
    // Had the text not fitted, the field would have scrolled to show its end.
    entry->setText(path);
    entry->setCursorPosition(static_cast<int>(path.size()));
    // The distance between the cursor's position at the end and at the start is the width of the
    // visible text. Both readings use the centre of the cursor rectangle, so the cursor's own
    // width cancels out in the subtraction.
    const int end = entry->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    entry->setCursorPosition(0);
    const int start = entry->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    // In a field that is too narrow, the cursor at the end would stop at the field's edge and the
    // distance would be smaller than the full advance of the text.
    EXPECT_EQ(end - start, entry->fontMetrics().horizontalAdvance(path))
        << entry->objectName().toStdString();
  }
}

TEST_F(WindowTest, WindowOpensCentredOnItsScreen) {
  // availableGeometry() leaves out areas such as a task bar, so the centre meant here can differ
  // from the centre of the whole screen.
  const QPoint screen_centre = window->screen()->availableGeometry().center();
  // The Manhattan length adds the horizontal and the vertical offset. A limit of 2 allows one
  // pixel in each direction, as halving an odd size can produce.
  EXPECT_LE((window->frameGeometry().center() - screen_centre).manhattanLength(), 2);
}

TEST_F(WindowTest, BetweenRunsThereIsNoCancelAndNoProgressLine) {
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(assign->isEnabled());
}

TEST_F(WindowTest, FocusMovesInCreationOrderThenToSettingsAndAbout) {
  std::vector<QWidget*> order;
  QWidget* widget = entries[0];
  // The focus chain is a ring, so the walk ends when it is back at its start. It has to be a
  // do-while loop, because the end condition is already met before the first step.
  do {
    // The chain also holds widgets that Tab passes over, such as labels and hidden widgets, so
    // these are filtered out. The policy is tested as a bit mask because Qt::StrongFocus contains
    // the TabFocus bit along with others.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) order.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != entries[0]);
  // Settings and About come after the rows and Assign, which keep their order.
  EXPECT_THAT(order, ElementsAre(entries[0], add_button(0), entries[1], add_button(1), entries[2],
                                 add_button(2), assign,
                                 window->findChild<QWidget*>(QStringLiteral("SettingsButton")),
                                 window->findChild<QWidget*>(QStringLiteral("AboutButton"))));
}

// ---- the About box ----

TEST_F(WindowTest, AboutButtonSitsBelowTheGridReachedByTabAfterTheRows) {
  settle();
  auto* about = window->findChild<QToolButton*>(QStringLiteral("AboutButton"));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "About");
  // indexOf() gives -1 for a widget that is not in the layout, so the button must be placed
  // outside the grid of rows.
  EXPECT_EQ(grid->indexOf(about), -1);
  EXPECT_EQ(about->focusPolicy(), Qt::TabFocus) << "by Tab, not by a click";
  EXPECT_GE(about->geometry().top(), frame->geometry().bottom() + 1);
  // The same pixel arithmetic as for the frame: last pixel of the button, plus the margin of 5,
  // plus 1, gives the width of the window.
  EXPECT_EQ(about->geometry().right() + 5 + 1, window->width()) << "in the right corner";
  EXPECT_EQ(about->geometry().bottom() + 5 + 1, window->height());
}

TEST_F(WindowTest, AboutBoxShowsTheNameTheApplicationVersionAndWhatItDoes) {
  // The application version is state of the whole process. It is saved here and put back right
  // after the click, so that later tests see the value they would have seen without this one.
  const QString version = QCoreApplication::applicationVersion();
  // An unlikely version number shows that the box reads it from the application at the time of the
  // click and does not carry a text of its own.
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  fill("typed 0", "typed 1", "typed 2");
  QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("AboutButton")), Qt::LeftButton);
  QCoreApplication::setApplicationVersion(version);
  // Calls are recorded as kind, title and text in the form "kind: title / text". ElementsAre
  // compares the whole list, so a second dialog would fail the test as well.
  EXPECT_THAT(dialogs.calls, ElementsAre("about: About Bursary / Bursary 9.8.7\n\nShares "
                                         "scholarship and bursary money among students, fairly "
                                         "and provably well."));
  EXPECT_THAT(dialogs.parents, ElementsAre(window.get()));
  EXPECT_EQ(entry_texts(), (std::vector<QString>{"typed 0", "typed 1", "typed 2"}));
}

// ---- the "Add" buttons ----

TEST_F(WindowTest, EachAddButtonFillsOnlyItsOwnRow) {
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // The three fields are refilled on every pass, so a path picked for an earlier row cannot hide
    // a change in the wrong one. In the pass for row 1 the fields must end as "typed 0",
    // "/picked/file.csv", "typed 2".
    fill("typed 0", "typed 1", "typed 2");
    // The chooser's answer has to be queued before the click, since the click is what opens the
    // scripted chooser.
    dialogs.files.push_back("/picked/file.csv");
    QTest::mouseClick(add_button(row), Qt::LeftButton);
    for (int other = 0; other < 3; ++other)
      EXPECT_EQ(entries[other]->text(),
                other == row ? QString("/picked/file.csv") : "typed " + QString::number(other));
  }
  // One chooser per click makes three calls. ASSERT stops the test on an empty list, where the
  // index 0 below would be out of range.
  ASSERT_EQ(dialogs.calls.size(), 3u);
  EXPECT_EQ(dialogs.calls[0], "file: Select a CSV File");
  EXPECT_THAT(dialogs.filters[0], ElementsAre("CSV Files (*.csv)", "All Files (*)"));
  EXPECT_EQ(dialogs.parents[0], window.get());
}

TEST_F(WindowTest, CancellingTheFileChooserKeepsTypedText) {
  // The spaces at both ends are there on purpose: the comparison after the click also fails if the
  // text is trimmed on the way.
  entries[1]->setText("  my awards.csv ");
  // An empty QString is what a cancelled chooser returns, which the QtDialogs tests below check on
  // the real dialogs.
  dialogs.files.push_back(QString());
  QTest::mouseClick(add_button(1), Qt::LeftButton);
  EXPECT_EQ(entries[1]->text(), "  my awards.csv ");
  EXPECT_THAT(dialogs.calls, ElementsAre("file: Select a CSV File"));
}

// ---- the Assign action up to the reading step ----

struct MissingInputCase {
  // Used as the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  bool choose_folder;
  // True fills the three fields with names of files that do not exist; false leaves them
  // untouched, so that they count as missing.
  bool fields_filled;
  std::vector<std::string> boxes;  // after the folder chooser
};

// TEST_P needs a fixture that also has the parameter interface. Deriving from both gives the test
// the window with its scripted dialogs as well as GetParam().
class MissingInputTest : public WindowTest,
                         public ::testing::WithParamInterface<MissingInputCase> {};

TEST_P(MissingInputTest, ShowsOneBoxPerMissingInputAndReadsNothing) {
  const MissingInputCase& c = GetParam();
  // Paths that name nothing: had the run read one, it would end with "File not found".
  if (c.fields_filled) fill("no-students.csv", "no-awards.csv", "no-basic.csv");
  const std::vector<QString> before = entry_texts();
  // An empty path plays the user who cancels the folder chooser.
  press_assign(c.choose_folder ? output.path() : QString());
  // The folder chooser comes first in every case, and the case's own boxes follow it.
  // FolderCancelledAllEmpty therefore expects five calls: the chooser, the box for the folder and
  // one for each field.
  std::vector<std::string> expected = {"folder: Select a Folder"};
  expected.insert(expected.end(), c.boxes.begin(), c.boxes.end());
  // The full list is compared, so a box too many, a box missing and a wrong order are all
  // failures.
  EXPECT_EQ(dialogs.calls, expected);
  EXPECT_THAT(files_in_output(), IsEmpty());
  EXPECT_EQ(entry_texts(), before);
}

// These texts are in the form in which the scripted dialogs record a call. They are constants
// because the table of cases and the test after it both compare against them.
const std::string no_folder = "error: Missing Output Directory / Please select an output directory";
const std::string no_award = "error: Input Error / No award setting file selected.";
const std::string no_student = "error: Input Error / No student info file selected.";
const std::string no_basic = "error: Input Error / No basic amounts policy file selected.";

// The field boxes come in the order award, student, basic, which is not the order of the rows in
// the window. The last case shows that a cancelled folder does not end the checks: its box is
// followed by those of the three empty fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingInputTest,
    ::testing::Values(
        MissingInputCase{"AllFieldsEmpty", true, false, {no_award, no_student, no_basic}},
        MissingInputCase{"FolderCancelled", false, true, {no_folder}},
        MissingInputCase{
            "FolderCancelledAllEmpty", false, false, {no_folder, no_award, no_student, no_basic}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowTest, OnlyTheEmptyEntriesAreReportedInAwardStudentBasicOrder) {
  // With the award field filled, its box drops out of the sequence and the other two keep their
  // order, student before basic.
  fill("", "no-awards.csv", "");
  press_assign(output.path());
  EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder", no_student, no_basic));
  EXPECT_EQ(dialogs.parents.back(), window.get());
}

// ---- whole runs ----

TEST_F(WindowTest, PathsOfSpacesOnlyAreUsedAsTypedAndNameNoFile) {
  // Spaces count as typed text, so the outcome is a file that is not found rather than a missing
  // input. The three lengths differ, so the comparison at the end would show trimming as well as a
  // mix-up between fields.
  fill("   ", " ", "  ");
  press_assign(output.path());
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder", "error: File not found / File not found!"));
  EXPECT_EQ(entry_texts(), (std::vector<QString>{"   ", " ", "  "}));
}

TEST_F(WindowTest, MissingStudentAndAwardFilesShowOneBoxNamingTheStudentFile) {
  // Two of the three files are absent, yet one error box is expected. The informative text then
  // tells which of them the run reported, the student file.
  fill(data_dir + "absent-students.csv", data_dir + "absent-awards.csv", data_dir + "basic.csv");
  press_assign(output.path());
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder", "error: File not found / File not found!"));
  EXPECT_EQ(dialogs.last_informative(), "The student information file was not found:\n" +
                                            (data_dir + "absent-students.csv").toStdString());
}

TEST_F(WindowTest, StudentFileWithoutAdjustedExcessShowsTheColumn) {
  // The policy paths name nothing: a missing file would be reported if either were opened.
  fill(data_dir + "students_no_excess.csv", data_dir + "absent-awards.csv",
       data_dir + "absent-basic.csv");
  press_assign(output.path());
  EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder",
                                         "error: Input Error / Input error: 'Adjusted Excess'"));
  // The box's text gives the column alone. Which of the three files lacks it is said in the
  // informative text, so both have to be checked.
  EXPECT_EQ(dialogs.last_informative(),
            "The column is missing from the student information file:\n" +
                (data_dir + "students_no_excess.csv").toStdString());
  EXPECT_THAT(files_in_output(), IsEmpty());
}

TEST_F(WindowTest, InfeasibleBaselineShowsItsBoxAndWritesNothing) {
  fill_from_data("students.csv", "awards_infeasible.csv", "basic.csv");
  press_assign(output.path());
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder",
                          "error: Infeasible baseline / Contact developer: No feasible baseline "
                          "found."));
  // The box has a fixed text for the user, while the informative text carries the solver's own
  // status.
  EXPECT_EQ(dialogs.last_informative(),
            "The feasibility pass ended with the solver status INFEASIBLE.");
  EXPECT_THAT(files_in_output(), IsEmpty());
}

TEST_F(WindowTest, ValidationFailureShowsRunFailedWithTheLineThatGoesToStandardError) {
  fill_from_data("students.csv", "awards_invalid.csv", "basic.csv");
  const std::vector<QString> before = entry_texts();
  ::testing::internal::CaptureStderr();
  // The capture must be open before the press and collected right after it. GoogleTest allows one
  // capture of a stream at a time, so it also has to be ended before another can begin.
  press_assign(output.path());
  const std::string report = ::testing::internal::GetCapturedStderr();

  // An empty report would make the substr() below start beyond the end of the string and throw, so
  // the test stops here instead.
  ASSERT_FALSE(report.empty());
  // The box says which file has the error, in words, where the line names the failure's kind.
  const std::string kind = "ValidationError: ";
  // The expected box text is the report without its kind and its final newline. The kind is 17
  // characters long, so for a report of 19 characters, "ValidationError: X" and a newline, the
  // length is 19 - 17 - 1 = 1 and "X" remains.
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder",
                          "error: Run failed / The award policy has an error:\n" +
                              report.substr(kind.size(), report.size() - kind.size() - 1)));
  EXPECT_EQ(dialogs.last_informative(),
            "Nothing was written. Mend the input file it names and press Assign again.");
  EXPECT_EQ(report,
            "ValidationError: Portion size is only valid for discrete awards: \"Pool\" is a pool "
            "but has the portion size 500.00 (award policy file awards_invalid.csv, data row 1)\n");
  EXPECT_THAT(report, StartsWith("ValidationError: "));
  EXPECT_THAT(report, HasSubstr("Portion size is only valid for discrete awards"));
  // One newline in the report, which is also its last character as checked below, means exactly
  // one complete line.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n');
  EXPECT_THAT(files_in_output(), IsEmpty());
  EXPECT_EQ(entry_texts(), before);
  EXPECT_TRUE(window->isVisible());
  // Qt keeps override cursors on a stack and returns null when it is empty. A run that fails must
  // therefore undo its busy cursor just as one that succeeds does.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor outlived the run";

  // The next press is a fresh run.
  entries[1]->setText(data_dir + "awards.csv");
  press_assign(output.path());
  // The list of calls goes on growing over both runs, so the last entry is the one that belongs to
  // the second press.
  EXPECT_EQ(dialogs.calls.back(), "info: Done / Assignment Completed");
}

TEST_F(WindowTest, EachSuccessfulRunAsksForTheFolderAndReplacesTheResultFiles) {
  fill_from_data("students.csv", "awards.csv", "basic.csv");
  const std::vector<QString> before = entry_texts();
  // Two passes on the same window and folder show that a run leaves nothing behind that changes
  // the next one, such as a remembered folder or a locked result file.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    // The result files are overwritten with a marker before each pass. The second run thus has to
    // replace them again and cannot pass on what the first one wrote.
    for (const QString& name : result_files) {
      QFile stale(output.filePath(name));
      ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
      stale.write("stale\n");
    }
    press_assign(output.path());
    // Each run adds two calls, the folder chooser and the closing box. In pass 2 the list has four
    // entries and those of this run are at the indexes 2 and 3.
    EXPECT_EQ(dialogs.calls.size(), 2u * pass);
    EXPECT_EQ(dialogs.calls[2 * pass - 2], "folder: Select a Folder");
    EXPECT_EQ(dialogs.calls[2 * pass - 1], "info: Done / Assignment Completed");
    // How many stay below their target depends on how the solver breaks a tie.
    EXPECT_THAT(dialogs.last_informative(),
                MatchesRegex("Written into " + output.path().toStdString() +
                             ":\nresult.csv, remainder.csv and eligibilities.csv\n\n"
                             "3 students, 2 awards, 1,500.00 handed out, "
                             "(1 student|2 students) below their target\n\n"
                             "From:\nStudent information: .*students.csv \\(changed .*\\)\n"
                             "Award policy: .*\nBasic amount policy: .*"));
    EXPECT_EQ(dialogs.actions.back(), "Open Folder");
    // A successful run writes run.json next to the three result files. The whole listing is
    // compared, so a leftover temporary file would be noticed.
    EXPECT_THAT(files_in_output(),
                ElementsAre("eligibilities.csv", "remainder.csv", "result.csv", "run.json"));
    for (const QString& name : result_files) {
      const QByteArray content = output_file(name);
      EXPECT_FALSE(content.contains("stale")) << name.toStdString();
      // Finding "Pool" in each file shows that it was written with real content, since a file that
      // was merely emptied would pass the check for the marker.
      EXPECT_TRUE(content.contains("Pool")) << name.toStdString() << ": " << content.toStdString();
    }
    EXPECT_EQ(entry_texts(), before);
  }
  EXPECT_FALSE(dialogs.busy_at_a_dialog) << "a box opened under the busy cursor";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- the program's own dialogs ----

// Hands the next modal dialog to inspect, which must close it; a dialog of another type fails
// the test and is closed, so that a wrong dialog cannot hang the test.
template <class Dialog>
void on_next_modal_dialog(std::function<void(Dialog*)> inspect) {
  // A modal dialog blocks its caller in a nested event loop, so the inspection has to come from an
  // event inside that loop. That is why this must be called before the dialog is opened. The timer
  // has no parent and is released by its own handler.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    // The dialog is not open yet, so the next tick tries again 10 ms later.
    if (!modal) return;
    // Stopped before inspect runs: inspect may process events, and another tick would then hand
    // over the same dialog a second time.
    timer->stop();
    // The timer is still emitting its signal, and the running lambda belongs to that connection.
    // Deleting the timer at once would destroy both in the middle of the call, so the deletion is
    // left to the event loop.
    timer->deleteLater();
    if (auto* dialog = qobject_cast<Dialog*>(modal)) {
      inspect(dialog);
    } else {
      ADD_FAILURE() << "unexpected dialog " << modal->metaObject()->className();
      // Closing ends the nested loop, so the blocked call returns and the test can finish with the
      // failure recorded above.
      modal->close();
    }
  });
  timer->start();
}

TEST(QtDialogs, MessageBoxesHaveTheirSymbolTitleTextAndOneButton) {
  bursary::QtDialogs dialogs;
  QWidget parent;
  enum class Box { error, info, about };
  const struct {
    Box box;
    QMessageBox::Icon icon;
  } cases[] = {{Box::error, QMessageBox::Critical},
               {Box::info, QMessageBox::Information},
               {Box::about, QMessageBox::NoIcon}};  // the application's icon instead
  for (const auto& c : cases) {
    bool seen = false;
    // The lambda refers to locals of this iteration. That works because the show functions return
    // only after the box has been closed, which is after the lambda has run.
    on_next_modal_dialog<QMessageBox>([&](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->windowTitle(), "Title");
      EXPECT_EQ(box->text(), "Text");
      EXPECT_EQ(box->informativeText(), "");
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->parentWidget(), &parent);
      // Ends the box's event loop; without it the show call below would not return.
      box->accept();
    });
    bool action = false;
    switch (c.box) {
      case Box::error:
        // The four values are the title, the text, the informative text and the label of the
        // action button. The last two are empty here, so the box has a single button.
        action = dialogs.show_error(&parent, {"Title", "Text", QString(), QString()});
        break;
      case Box::info:
        action = dialogs.show_info(&parent, {"Title", "Text", QString(), QString()});
        break;
      case Box::about:
        dialogs.show_about(&parent, "Title", "Text");
        break;
    }
    // The checks on the box are inside the lambda and would simply be skipped if no box appeared.
    // This line turns that into a failure.
    EXPECT_TRUE(seen);
    // Without an action button the result must be false. show_about() has its result unused here,
    // so in that case the variable keeps its initial value.
    EXPECT_FALSE(action);
  }
}

TEST(QtDialogs, BoxShowsItsInformativeTextAndTellsWhichButtonEndedIt) {
  bursary::QtDialogs dialogs;
  QWidget parent;
  // The same box is ended once by OK and once by the action button, and the result must be false
  // the first time and true the second.
  for (const bool press_action : {false, true}) {
    SCOPED_TRACE(press_action ? "action pressed" : "OK pressed");
    on_next_modal_dialog<QMessageBox>([&](QMessageBox* box) {
      EXPECT_EQ(box->informativeText(), "Written into /out");
      ASSERT_EQ(box->buttons().size(), 2);
      QAbstractButton* open = nullptr;
      // The action is not one of Qt's standard buttons, so it is looked up by its label, whereas
      // OK can be asked for by its code.
      for (QAbstractButton* button : box->buttons())
        if (button->text() == "Open Folder") open = button;
      ASSERT_NE(open, nullptr);
      // The default button answers the Enter key, so a quick Enter closes the box without opening
      // the folder.
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
      (press_action ? open : box->button(QMessageBox::Ok))->click();
    });
    EXPECT_EQ(dialogs.show_info(
                  &parent, {"Done", "Assignment Completed", "Written into /out", "Open Folder"}),
              press_action);
  }
}

TEST(QtDialogs, BoxOpensCentredOverTheWindowWhereItIsNow) {
  bursary::QtDialogs dialogs;
  QWidget window;
  window.resize(600, 200);
  window.show();
  // A window's position can be relied on only after the window system has shown it, so the move
  // has to wait for that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.move(120, 260);  // the user has moved it since it opened
  // Moving a window can be asynchronous. The short wait gives the window system time to carry it
  // out, so the box is compared with the new position.
  QTest::qWait(20);
  QPoint box_centre, window_centre;
  // Both centres are read while the box is open, as its position has no meaning once it is closed.
  // They are compared after the call has returned.
  on_next_modal_dialog<QMessageBox>([&](QMessageBox* box) {
    box_centre = box->frameGeometry().center();
    window_centre = window.frameGeometry().center();
    box->accept();
  });
  dialogs.show_info(&window, {"Done", "Assignment Completed", "Written into /out", QString()});
  // The limit is a little wider than for the main window's own position, since the rounding of two
  // frames adds up.
  EXPECT_LE((box_centre - window_centre).manhattanLength(), 4)
      << "box centre " << box_centre.x() << "," << box_centre.y() << ", window centre "
      << window_centre.x() << "," << window_centre.y();
}

TEST(QtDialogs, QuestionHasYesAndNoWithNoAsDefault) {
  bursary::QtDialogs dialogs;
  QWidget parent;
  for (const bool yes : {false, true}) {
    on_next_modal_dialog<QMessageBox>([&](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), "Run in progress");
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      EXPECT_EQ(box->buttons().size(), 2);
      // With No as default, a stray Enter leaves the run going; cancelling takes a deliberate
      // choice.
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    // The result follows the button, true for Yes and false for No, so a caller can use it
    // directly as the answer to the question.
    EXPECT_EQ(dialogs.ask(&parent, "Run in progress", "Cancel it?"), yes);
  }
}

TEST(QtDialogs, FileChooserOpensWithTheCsvFilterAndCancelGivesEmptyText) {
  bursary::QtDialogs dialogs;
  bool seen = false;
  on_next_modal_dialog<QFileDialog>([&](QFileDialog* chooser) {
    seen = true;
    EXPECT_EQ(chooser->windowTitle(), "Select a CSV File");
    EXPECT_THAT(chooser->nameFilters(), ElementsAre("CSV Files (*.csv)", "All Files (*)"));
    // Both filters are offered, and the narrower one must be active when the chooser opens.
    EXPECT_EQ(chooser->selectedNameFilter(), "CSV Files (*.csv)");
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptOpen);
    // Rejecting the dialog is what its Cancel button does.
    chooser->reject();
  });
  // QString compares null and empty texts as equal, so this asks for no text at all and not for
  // one particular form of it.
  EXPECT_EQ(
      dialogs.choose_file(nullptr, "Select a CSV File", {"CSV Files (*.csv)", "All Files (*)"}),
      QString());
  EXPECT_TRUE(seen);
}

TEST(QtDialogs, FolderChooserPicksFoldersAndCancelGivesEmptyText) {
  bursary::QtDialogs dialogs;
  bool seen = false;
  on_next_modal_dialog<QFileDialog>([&](QFileDialog* chooser) {
    seen = true;
    EXPECT_EQ(chooser->windowTitle(), "Select a Folder");
    // The directory mode is what makes the chooser return a folder instead of a file.
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    chooser->reject();
  });
  EXPECT_EQ(dialogs.choose_folder(nullptr, "Select a Folder"), QString());
  EXPECT_TRUE(seen);
}

// ---- the failure report and the event dispatch ----

TEST(FailureReport, NamesKindMessageAndContextOnOneLine) {
  const bursary::ValidationError validation("Cap cannot be greater than total");
  bursary::ReadError with_context("Too many fields in line 3");
  // Context is added after construction, as code further up the call chain would do it. The report
  // puts it in brackets behind the message.
  with_context.add_context("student information file");
  const std::runtime_error other("disk full");
  // The report must stay one line whatever the message holds. Each line break character becomes
  // one space: the first newline separates "two" and "lines", and the final carriage return and
  // newline leave two spaces before the report's own newline.
  const std::runtime_error broken("two\nlines\r\n");
  const struct {
    // Held by reference to the base class, so the objects are not sliced and report_failure() can
    // still tell their actual types apart.
    const std::exception& failure;
    std::string line;
  } cases[] = {
      {validation, "ValidationError: Cap cannot be greater than total\n"},
      {with_context, "ReadError: Too many fields in line 3 (student information file)\n"},
      {other, "error: disk full\n"},
      {broken, "error: two lines  \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    bursary::report_failure(out, c.failure);
    EXPECT_EQ(out.str(), c.line);
  }
}

// An object whose every event handler fails, as a faulty event handler would.
class FailingObject : public QObject {
 public:
  // The signature promises a bool, but the function always leaves by the exception, so no return
  // statement is needed.
  bool event(QEvent*) override { throw std::runtime_error("handler failed"); }
};

TEST(EventDispatch, ReportsAFailureThatEscapesAnEventHandlerAndGoesOn) {
  FailingObject object;
  QEvent event(QEvent::User);
  ::testing::internal::CaptureStderr();
  // Starts as true, so the false checked at the end must have come from sendEvent() and not from
  // the initial value.
  bool handled = true;
  // sendEvent() delivers at once through the application object's notify(), so the failure has to
  // be caught between the handler and this call. The event stays owned by the test and can live on
  // the stack.
  EXPECT_NO_THROW(handled = QCoreApplication::sendEvent(&object, &event));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: handler failed\n");
  EXPECT_FALSE(handled);
}

TEST(EventDispatch, CommandsThatFailAreReportedNotPropagated) {
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(bursary::dispatch_command([] { throw bursary::WriteError("Cannot write"); }));
  // An int is not a std::exception and has no message, so it takes a catch-all handler and is
  // reported with a fixed text.
  EXPECT_NO_THROW(bursary::dispatch_command([] { throw 42; }));
  // One capture spans both commands, so this also checks that the reports come in the order of the
  // failures and that the first does not stop the second.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WriteError: Cannot write\nerror: unknown failure\n");
}

// ---- the catalogue of bad inputs, as the window reports them ----

// One bad input: the three files' texts (null: no file at that path) and what the window shows:
// the box of its outcome after the folder chooser or, for any other failure, one line on the
// standard error stream and the same line in a "Run failed" box.
struct BadInputCase {
  // Also the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  const char* students;
  const char* awards;
  const char* basic;
  const char* box;     // "Title / Text", or null for "Run failed" with the report line as text
  const char* report;  // part of the one stderr line when there is no box
};

// The good_ texts stand in for the files that a case does not want to spoil. They are string
// literals, so the pointers copied into the tables stay valid for the whole program.
constexpr const char* good_students = "Student ID,Year,Adjusted Excess\nA,1,-1000\nB,2,-500\n";
constexpr const char* good_awards =
    "query,name,total,discrete,granularity,holdback,cap\nall,Pool,1000,false,0,0,0\n";
constexpr const char* good_basic = "query,amount\nall,100\n";

class BadInputTest : public WindowTest, public ::testing::WithParamInterface<BadInputCase> {
 protected:
  // Returns the path in either case. With a null text no file is created, so the window is given a
  // path that leads nowhere. The file is closed when the inner block ends, so its content is on
  // disk before the run starts.
  QString input(const char* name, const char* text) {
    const QString path = inputs.filePath(QString::fromLatin1(name));
    if (text) {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text);
    }
    return path;
  }
  // Separate from the output folder, so that the input files do not count among the entries
  // checked after a run.
  QTemporaryDir inputs;
};

TEST_P(BadInputTest, IsReportedAndLeavesTheFolderAsItWas) {
  const BadInputCase& c = GetParam();
  // Results of an earlier run are put in place first. They show afterwards whether the failed run
  // replaced, emptied or removed them.
  for (const QString& name : result_files) {
    QFile earlier(output.filePath(name));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\n");
  }
  fill(input("students.csv", c.students), input("awards.csv", c.awards),
       input("basic.csv", c.basic));
  ::testing::internal::CaptureStderr();
  press_assign(output.path());
  const std::string report = ::testing::internal::GetCapturedStderr();

  // A case has either a box or a report, never both: outcomes with a box of their own leave the
  // standard error stream empty, and the others are reported there as well as in the "Run failed"
  // box.
  if (c.box) {
    EXPECT_THAT(dialogs.calls,
                ElementsAre("folder: Select a Folder", std::string("error: ") + c.box));
    EXPECT_EQ(report, "");
  } else {
    // The line on the standard error stream, without the failure's kind, is also the text of
    // a "Run failed" box, after a line that says in words which file has the error.
    EXPECT_THAT(report, HasSubstr(c.report));
    // The substr() below drops one character for the newline at the end, which is right only for a
    // report of a single line.
    ASSERT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    const std::size_t message = report.find(": ") + 2;
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0], "folder: Select a Folder");
    EXPECT_THAT(dialogs.calls[1], StartsWith("error: Run failed / The "));
    EXPECT_THAT(dialogs.calls[1],
                EndsWith(":\n" + report.substr(message, report.size() - message - 1)));
    // The kind is meant for the standard error stream. This would catch a box that shows, say,
    // "ValueError:" to the user.
    EXPECT_THAT(dialogs.calls[1], Not(HasSubstr("Error:")));
  }
  for (const QString& name : result_files)
    EXPECT_EQ(output_file(name), "earlier run\n") << name.toStdString();
  const QDir folder(output.path());
  // Three files were put in place above, so three entries mean that nothing was added. Hidden
  // entries are counted too, which covers temporary files and a run.json.
  EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3)
      << "a file or folder appeared";
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, BadInputTest,
    ::testing::Values(
        BadInputCase{"no_student_file", nullptr, good_awards, good_basic,
                     "File not found / File not found!", nullptr},
        BadInputCase{"no_award_file", good_students, nullptr, good_basic,
                     "File not found / File not found!", nullptr},
        BadInputCase{"no_basic_file", good_students, good_awards, nullptr,
                     "File not found / File not found!", nullptr},
        BadInputCase{"no_adjusted_excess", "Student ID,Adjusted excess\nA,-1\n", nullptr, nullptr,
                     "Input Error / Input error: 'Adjusted Excess'", nullptr},
        BadInputCase{"semicolons", "Student ID;Adjusted Excess\nA;-1\n", good_awards, good_basic,
                     "Input Error / Input error: 'Adjusted Excess'", nullptr},
        BadInputCase{"no_query", good_students,
                     "name,total,discrete,granularity,holdback,cap\nP,1,false,0,0,0\n", good_basic,
                     "Input Error / Input error: 'query'", nullptr},
        BadInputCase{"no_name", good_students,
                     "query,total,discrete,granularity,holdback,cap\nall,1,false,0,0,0\n",
                     good_basic, "Input Error / Input error: 'name'", nullptr},
        BadInputCase{"no_total", good_students,
                     "query,name,discrete,granularity,holdback,cap\nall,P,false,0,0,0\n",
                     good_basic, "Input Error / Input error: 'total'", nullptr},
        BadInputCase{"no_discrete", good_students,
                     "query,name,total,granularity,holdback,cap\nall,P,1,0,0,0\n", good_basic,
                     "Input Error / Input error: 'discrete'", nullptr},
        BadInputCase{"no_granularity", good_students,
                     "query,name,total,discrete,holdback,cap\nall,P,1,false,0,0\n", good_basic,
                     "Input Error / Input error: 'granularity'", nullptr},
        BadInputCase{"no_holdback", good_students,
                     "query,name,total,discrete,granularity,cap\nall,P,1,false,0,0\n", good_basic,
                     "Input Error / Input error: 'holdback'", nullptr},
        BadInputCase{"no_cap", good_students,
                     "query,name,total,discrete,granularity,holdback\nall,P,1,false,0,0\n",
                     good_basic, "Input Error / Input error: 'cap'", nullptr},
        BadInputCase{"no_basic_query", good_students, good_awards, "amount\n100\n",
                     "Input Error / Input error: 'query'", nullptr},
        BadInputCase{"no_amount", good_students, good_awards, "query\nall\n",
                     "Input Error / Input error: 'amount'", nullptr},
        BadInputCase{
            "infeasible_baseline", good_students,
            "query,name,total,discrete,granularity,holdback,cap\nall,Pool,100,false,0,200,0\n",
            good_basic, "Infeasible baseline / Contact developer: No feasible baseline found.",
            nullptr},
        BadInputCase{"expression_before_missing_column", good_students,
                     "query,name,total,discrete,granularity,holdback\nGPA > 3,P,1,false,0,0\n",
                     good_basic, nullptr, "ExpressionError: Unknown column 'GPA'"},
        BadInputCase{
            "validation", good_students,
            "query,name,total,discrete,granularity,holdback,cap\nall,P,100,false,0,0,200\n",
            good_basic, nullptr, "ValidationError: Cap cannot be greater than total"},
        BadInputCase{"too_many_fields", "Student ID,Adjusted Excess\nA,-1,7\n", good_awards,
                     good_basic, nullptr, "ReadError: Too many fields in line 2"},
        BadInputCase{"invalid_utf8", "Student ID,Adjusted Excess\n\xff,-1\n", good_awards,
                     good_basic, nullptr, "ReadError: Invalid UTF-8"},
        BadInputCase{"text_total", good_students,
                     "query,name,total,discrete,granularity,holdback,cap\nall,P,$100,false,0,0,0\n",
                     good_basic, nullptr, "ValueError: "}),
    [](const ::testing::TestParamInfo<BadInputCase>& param_info) {
      // GoogleTest needs a std::string here, and the label makes a failing case recognisable by
      // name instead of by its index.
      return std::string(param_info.param.label);
    });

// Which input a missing file or a missing column concerns, as the box's informative text says.
struct WhichFileCase {
  const char* label;
  const char* students;
  const char* awards;
  const char* basic;
  const char* informative;  // "%1": the path of the file it names
  // The name of the input file whose full path replaces "%1" in the expected text.
  const char* file;
};

// Borrows input() and the folder of inputs from BadInputTest. Its test is a plain TEST_F and has
// no parameter, so GetParam() must not be called in it.
class WhichFileTest : public BadInputTest {};

TEST_F(WhichFileTest, InformativeTextNamesTheFileAndItsPath) {
  const WhichFileCase cases[] = {
      {"no_student_file", nullptr, good_awards, good_basic,
       "The student information file was not found:\n%1", "students.csv"},
      {"no_award_file", good_students, nullptr, good_basic,
       "The award policy file was not found:\n%1", "awards.csv"},
      {"no_basic_file", good_students, good_awards, nullptr,
       "The basic amount policy file was not found:\n%1", "basic.csv"},
      {"no_adjusted_excess", "Student ID,Adjusted excess\nA,-1\n", good_awards, good_basic,
       "The column is missing from the student information file:\n%1", "students.csv"},
      {"no_holdback", good_students,
       "query,name,total,discrete,granularity,cap\nall,P,1,false,0,0\n", good_basic,
       "The column is missing from the award policy file:\n%1", "awards.csv"},
      {"no_amount", good_students, good_awards, "query\nall\n",
       "The column is missing from the basic amount policy file:\n%1", "basic.csv"},
  };
  for (const WhichFileCase& c : cases) {
    // The cases share one window and one test, so the label is added to failure messages to tell
    // which case went wrong.
    SCOPED_TRACE(c.label);
    fill(input("students.csv", c.students), input("awards.csv", c.awards),
         input("basic.csv", c.basic));
    press_assign(output.path());
    EXPECT_EQ(dialogs.last_informative(), QString::fromLatin1(c.informative)
                                              .arg(inputs.filePath(QString::fromLatin1(c.file)))
                                              .toStdString());
    // The next case uses the same paths, and a null text there must mean that no file exists.
    // Without the removal, no_award_file would find the awards.csv written for no_student_file and
    // not fail as expected.
    for (const char* name : {"students.csv", "awards.csv", "basic.csv"})
      QFile::remove(inputs.filePath(QString::fromLatin1(name)));
  }
}

}  // namespace
