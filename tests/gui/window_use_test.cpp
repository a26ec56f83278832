// The window as an office uses it: the keys, the settings kept from one start to the next, the
// one way of writing figures, the charts' bars and bins, the summary's rounding, PDF and place,
// and box texts that point at the cause without class names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/errors.h"
#include "gui/charts.h"
#include "gui/figures.h"
#include "gui/run_texts.h"
#include "gui/settings.h"
#include "gui/summary_window.h"
#include "support/files.h"
#include "window_fixture.h"

namespace {

using bursary::Proof;
using bursary::RunSettings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using window_test::data_dir;
using window_test::WindowTest;

// ---- figures -----------------------------------------------------------------------------------

TEST(Figures, MoneyAndCountsAreGroupedWithTwoDecimalsAndNeverMinusZero) {
  struct Case {
    double value;
    const char* text;
  };
  // The last binary digit matters at half a cent: -0.005 is stored slightly beyond -0.005, so it
  // rounds to -0.01, while -0.004 rounds to zero and must lose its sign.
  for (const Case& c : {Case{1736.84, "1,736.84"}, Case{-0.0021052631577731518, "0.00"},
                        Case{-0.004, "0.00"}, Case{-0.005, "-0.01"}, Case{10000, "10,000.00"},
                        Case{-1234567.891, "-1,234,567.89"}, Case{0, "0.00"}}) {
    EXPECT_EQ(bursary::money_figure(c.value), c.text) << c.value;
  }
  // A figure that is not a number becomes an empty text, so a table cell stays blank instead of
  // showing "nan".
  EXPECT_EQ(bursary::money_figure(std::nan("")), "");
  EXPECT_EQ(bursary::count_text(10000), "10,000");
  EXPECT_EQ(bursary::count_text(1, "student", "students"), "1 student");
  EXPECT_EQ(bursary::count_text(7416, "student", "students"), "7,416 students");
  EXPECT_EQ(bursary::whole_text(-0.3), "0");
  EXPECT_EQ(bursary::whole_text(-1000), "-1,000");
  // Only a comma inside a number goes; the one in "a, b" stays, so names and sentences with commas
  // pass through unchanged.
  EXPECT_EQ(bursary::without_separators("1,736.84 and a, b"), "1736.84 and a, b");
}

// A table of students with figures in the thousands, for the filter and the summary's texts.
std::shared_ptr<const bursary::RunExplanation> thousands_run(bool cents) {
  bursary::RunExplanation run;
  run.id_column = "Name";
  run.student_ids = {"Ada", "Ben", "Cy"};
  run.cents = cents;
  // Groups count from 0 here and from 1 in the table: 0, 1, 1 is shown as 1, 2, 2.
  run.groups = {0, 1, 1};
  for (const double received : {1736.84, 12.5, 7416.0}) {
    bursary::StudentExplanation s;
    s.basic_amount = 100;
    // The exact target leaves the first student a difference of 1736.84 - 1736.8421052631, about
    // -0.0021; in whole cents it is exactly 0. The tests of minus zero and of re-rounding both
    // rest on this pair.
    s.target = cents ? 1736.84 : 1736.8421052631;
    s.received = received;
    s.difference = s.received - s.target;
    // The standing is set by hand, not worked out from the figures: the third student counts as
    // below target although 7416 exceeds the target.
    s.standing = bursary::Standing::below_target;
    run.explanations.students.push_back(s);
  }
  run.explanations.students[0].standing = bursary::Standing::at_target;
  bursary::AwardExplanation a;
  a.name = "Dean's Award";
  // The sum of what the three students receive: 1736.84 + 12.5 + 7416.
  a.available = 9165.34;
  a.handed_out = 9165.34;
  // Deliberately larger than the three students of the run, so that the award table has a count
  // that needs a thousands separator.
  a.eligible = 7416;
  run.explanations.awards.push_back(a);
  return std::make_shared<const bursary::RunExplanation>(std::move(run));
}

// Builds a summary straight from a hand-made run, without a main window or a solver. Each test
// starts from the exact figures; the version in whole cents has to be handed over by the test that
// needs it.
class SummaryUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::isolate_settings();
    summary = std::make_unique<bursary::SummaryWindow>(thousands_run(false), false);
    // The unique_ptr owns the window. If closing also deleted it, the check after Escape would
    // read a dead object and the pointer would delete it a second time.
    summary->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // Row and column are those of the proxy, so they count only the rows that pass the filter, in
  // the order shown.
  QString cell(QSortFilterProxyModel* rows, int row, int column) const {
    return rows->data(rows->index(row, column)).toString();
  }
  std::unique_ptr<bursary::SummaryWindow> summary;
};

TEST_F(SummaryUseTest, TablesWriteFiguresOneWayAndTheFilterFindsThemWithOrWithoutSeparators) {
  QSortFilterProxyModel* students = summary->student_rows();
  QStringList headers;
  for (int c = 0; c < students->columnCount(); ++c)
    headers << students->headerData(c, Qt::Horizontal).toString();
  // The checks below address columns by their index in this list: 2 is Group, 3 Basic Amount, 6
  // Received and 7 Difference. Inserting a column means renumbering them.
  EXPECT_EQ(headers, QStringList({"Row", "Name", "Group", "Basic Amount", "Target", "Floor",
                                  "Received", "Difference", "Standing", "Reason"}));
  EXPECT_EQ(cell(students, 0, 2), "1");
  EXPECT_EQ(cell(students, 1, 2), "2");
  EXPECT_EQ(cell(students, 0, 3), "100.00");
  EXPECT_EQ(cell(students, 0, 6), "1,736.84");
  EXPECT_EQ(cell(students, 0, 7), "0.00") << "never -0.00";
  EXPECT_EQ(cell(summary->award_rows(), 0, 6), "7,416") << "counts are grouped";
  auto* filter = summary->findChild<QLineEdit*>(QStringLiteral("studentFilter"));
  ASSERT_NE(filter, nullptr);
  struct Typed {
    const char* text;
    int rows;
  };
  // "1736.84" finds all three rows because each has that target, with or without the comma. "7416"
  // finds only the third student's received amount. "12.5" finds the second student's 12.50, but
  // "12,5" finds nothing: a comma is not taken for a decimal point.
  for (const Typed& typed : {Typed{"1736.84", 3}, Typed{"1,736.84", 3}, Typed{"7416", 1},
                             Typed{"7,416.00", 1}, Typed{"12.5", 1}, Typed{"12,5", 0}}) {
    filter->setText(QString::fromLatin1(typed.text));
    EXPECT_EQ(students->rowCount(), typed.rows) << typed.text;
  }
  auto* headline = summary->findChild<QLabel*>(QStringLiteral("headline"));
  EXPECT_THAT(headline->text().toStdString(), HasSubstr("3 students, 1 award; 2 below target"));
}

// The summary holds the same run in both roundings and switches between them, so a tick needs no
// new run. Saving before and after the tick shows that the file follows what is on the screen.
TEST_F(SummaryUseTest, TickingWholeCentsReRoundsWhatItShowsAndSaves) {
  const bursary::test::TempFolder folder("window_use_test");
  // Must come before the click, as this is where the test supplies the figures in whole cents.
  summary->set_other_rounding(thousands_run(true));
  const std::string exact_path = (folder.path() / "exact.csv").string();
  const std::string cents_path = (folder.path() / "cents.csv").string();
  summary->save_explanations(QString::fromStdString(exact_path));
  auto* box = summary->findChild<QCheckBox*>(QStringLiteral("centsBox"));
  ASSERT_NE(box, nullptr);
  box->click();
  EXPECT_TRUE(summary->shown().cents);
  summary->save_explanations(QString::fromStdString(cents_path));
  // The saved file keeps the digits that the table hides: the target is written as
  // 1736.8421052631, ungrouped, where the table shows 1,736.84.
  const std::string exact = bursary::test::read_file(exact_path),
                    cents = bursary::test::read_file(cents_path);
  EXPECT_NE(exact, cents);
  // In whole cents, the first student's difference is exactly 0, not -0.0021...
  EXPECT_THAT(exact, HasSubstr("1,Ada,100.0,0.0,1736.8421052631,1736.84,-0.0021052631"));
  EXPECT_THAT(cents, HasSubstr("1,Ada,100.0,0.0,1736.84,1736.84,0.0,"));
  // A second click must bring the exact figures back, so switching may not overwrite them.
  box->click();
  EXPECT_FALSE(summary->shown().cents);
}

TEST_F(SummaryUseTest, EscapeClosesTheSummaryAndSaveSaysWhereItSaved) {
  const bursary::test::TempFolder folder("window_use_test");
  const QString path = QString::fromStdString((folder.path() / "x.csv").string());
  // Stands in for the file chooser, which would otherwise wait for a user; the button then saves
  // to this path.
  summary->set_save_chooser([&](QWidget*) { return path; });
  summary->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
  EXPECT_EQ(summary->status_line()->text(), "Saved the explanations to " + path);
  // The window has to be visible first, or the last check would hold without Escape doing
  // anything.
  summary->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(summary.get()));
  summary->activateWindow();
  QTest::keyClick(summary.get(), Qt::Key_Escape);
  EXPECT_FALSE(summary->isVisible());
}

TEST_F(SummaryUseTest, SaveAsPdfWritesTheHeaderChartsAndAwardTable) {
  const bursary::test::TempFolder folder("window_use_test");
  const std::string path = (folder.path() / "summary.pdf").string();
  summary->save_pdf(QString::fromStdString(path));
  const std::string pdf = bursary::test::read_file(path);
  // Every PDF file opens with this signature. Together with the size below it tells a drawn
  // document from an empty one; the test does not read the charts or the table themselves.
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_GT(pdf.size(), 5000u);
  // A path that cannot be written has to raise an error, so that the caller never reports a save
  // that did not happen.
  EXPECT_THROW(summary->save_pdf(QStringLiteral("/nonexistent/folder/x.pdf")), bursary::WriteError);
}

TEST_F(SummaryUseTest, TheSummaryOpensBesideTheMainWindowAndNeverLargerThanTheScreen) {
  QWidget main;
  main.resize(500, 200);
  main.move(10, 10);
  main.show();
  // The placement depends on the main window's frame and screen, which are settled only once it is
  // shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  bursary::place_beside(*summary, main);
  const QRect room = main.screen()->availableGeometry();
  EXPECT_LE(summary->width(), room.width());
  EXPECT_LE(summary->height(), room.height());
  // The position is checked only where there is room. On a screen 800 wide the main window ends
  // near 510, which leaves about 250 after the margin of 40, so only the size limits are tested
  // there.
  if (room.right() - main.frameGeometry().right() - 40 >= 800) {
    EXPECT_GT(summary->x(), main.frameGeometry().right()) << "beside, not over the main window";
  }
}

// ---- charts ------------------------------------------------------------------------------------

TEST(Charts, TheLargestTwentyAwardsHaveBarsAndTheRestAreSummedAsOthers) {
  std::vector<bursary::AwardExplanation> awards(25);
  // Amounts grow with the index, so awards 5 to 24 are the twenty largest and 0 to 4 go into the
  // sum.
  for (int a = 0; a < 25; ++a) {
    awards[a].name = "A rather long award name number " + std::to_string(a);
    awards[a].available = 100.0 * a;
    awards[a].handed_out = 50.0 * a;
    awards[a].remainder = 50.0 * a;
  }
  const std::vector<bursary::AwardBar> bars = bursary::award_bars(awards);
  // Twenty bars for single awards and one for the rest. The bars run from the bottom of the chart
  // upwards: the sum first, then the awards by increasing size.
  ASSERT_EQ(bars.size(), 21u);
  EXPECT_EQ(bars[0].name, "others");
  EXPECT_EQ(bars[0].full_name, "5 other awards");
  EXPECT_EQ(bars[0].handed_out, 50.0 * (0 + 1 + 2 + 3 + 4));
  EXPECT_EQ(bars[20].full_name, "A rather long award name number 24") << "the largest at the top";
  // Shortened at the middle, and still one label per bar (a category axis merges equal ones).
  EXPECT_EQ(bars[20].name, QStringLiteral("A rather long ") + QChar(0x2026) + "number 24");
  // The names differ only in their final number. Cutting out the middle keeps that number; cutting
  // off the end would give all twenty the same label and merge their bars.
  QSet<QString> labels;
  for (const bursary::AwardBar& bar : bars) labels.insert(bar.name);
  EXPECT_EQ(labels.size(), 21);
  // The chart has no view to own it here, so the test has to delete it.
  std::unique_ptr<QChart> chart(bursary::award_chart(awards));
  // value(0) gives null for a chart without series, which the assertion below reports instead of
  // crashing.
  auto* series = qobject_cast<QAbstractBarSeries*>(chart->series().value(0));
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(series->barSets()[0]->count(), 21);
}

TEST(Charts, HistogramBinsHaveEqualRoundWidthsWithTargetInItsOwnBin) {
  auto student = [](double difference, bursary::Standing standing) {
    bursary::StudentExplanation s;
    s.difference = difference;
    s.standing = standing;
    return s;
  };
  using bursary::Standing;
  // Six students, of whom five are counted: the one whose difference is not a number falls in no
  // bin. The standing alone puts 0 and 0.001 in the target's bin, whereas 150 at the floor is
  // sorted by its difference.
  const std::vector<bursary::StudentExplanation> students = {
      student(-784, Standing::below_target), student(-120, Standing::below_target),
      student(0, Standing::at_target),       student(0.001, Standing::at_target),
      student(150, Standing::at_floor),      student(std::nan(""), Standing::below_target)};
  // Label and count are joined into one text per bin, so a single comparison covers the order, the
  // empty bins and the counts.
  std::vector<std::string> bins;
  for (const bursary::DistanceBin& bin : bursary::distance_bins(students))
    bins.push_back(bin.label.toStdString() + ": " + std::to_string(bin.students));
  // 784 / 5 = 157 rounds up to a step of 200.
  EXPECT_THAT(bins, ElementsAre("-800 to -600: 1", "-600 to -400: 0", "-400 to -200: 0",
                                "-200 to 0: 1", "at target: 2", "0 to 200: 1"));
  // Steps are rounded up to a round number: 157 gives 200, 1000 is round already and stays, 2100
  // goes on to 5000, and 0.3 is raised to 1.
  EXPECT_EQ(bursary::round_step(157), 200);
  EXPECT_EQ(bursary::round_step(1000), 1000);
  EXPECT_EQ(bursary::round_step(2100), 5000);
  EXPECT_EQ(bursary::round_step(0.3), 1);
}

// ---- box texts ---------------------------------------------------------------------------------

TEST(BoxTexts, NameTheFileThatFailedInsteadOfTheClassOfTheFailure) {
  bursary::ValidationError validation("Cap cannot be greater than total");
  validation.add_context("award policy file awards.csv, data row 1");
  bursary::WriteError write("Cannot replace \"result.csv\"");
  bursary::ExpressionError expression("Cannot order");
  expression.add_context("basic-amount policy file basic.csv, data row 2");
  // The context added to the error ends up in brackets after its message, and the opening line
  // names the policy at fault. The write error below has no context and therefore no brackets.
  EXPECT_EQ(bursary::failure_box_text(validation),
            "The award policy has an error:\nCap cannot be greater than total (award policy "
            "file awards.csv, data row 1)");
  EXPECT_EQ(bursary::failure_box_text(write),
            "The result files could not be written:\nCannot replace \"result.csv\"");
  EXPECT_THAT(bursary::failure_box_text(expression).toStdString(),
              ::testing::StartsWith("The basic amount policy has an error:\n"));
}

// ---- the main window: keys, settings, files ----------------------------------------------------

class WindowUseTest : public WindowTest {
 protected:
  // Replaces the run by one that records its inputs and ends as cancelled at once.
  void record_runs() {
    // The runner is called on the run's worker thread, so a test may read the recorded inputs only
    // after wait_for_run_end. A cancelled outcome needs no result files and leads to one short
    // box.
    window->set_runner([this](const bursary::RunInputs& inputs, const bursary::RunControl&) {
      seen.push_back(inputs);
      bursary::RunResult result;
      result.outcome = bursary::RunOutcome::cancelled;
      return result;
    });
  }
  QToolButton* tool(const char* name) const {
    return window->findChild<QToolButton*>(QString::fromLatin1(name));
  }
  std::vector<bursary::RunInputs> seen;
};

TEST_F(WindowUseTest, ReturnAndEnterPressTheFocusedButtonAndAssignFromAField) {
  // With the run replaced, the three file names below need not exist.
  record_runs();
  fill("s.csv", "a.csv", "b.csv");
  struct Case {
    QWidget* focused;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  // Return and the keypad's Enter are different key codes, and Enter arrives with the keypad
  // modifier; each is tried on the button and in a field.
  for (const Case& c : {Case{assign, Qt::Key_Return, Qt::NoModifier},
                        Case{assign, Qt::Key_Enter, Qt::KeypadModifier},
                        Case{entries[1], Qt::Key_Return, Qt::NoModifier},
                        Case{entries[2], Qt::Key_Enter, Qt::KeypadModifier}}) {
    dialogs.calls.clear();
    // One folder for each round: a press that opened the chooser twice would find the queue empty
    // and fail the test.
    dialogs.folders.push_back(output.path());
    c.focused->setFocus();
    QTest::keyClick(c.focused, c.key, c.modifiers);
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_THAT(dialogs.calls,
                ElementsAre("folder: Select a Folder", "info: Cancelled / Run cancelled"))
        << c.focused->objectName().toStdString();
  }
  // Exactly one run for each key press; a press handled by both the field and the button would
  // show up here.
  EXPECT_EQ(seen.size(), 4u);
  // Return on a focused "Add" opens its chooser.
  dialogs.calls.clear();
  // An empty name is the answer of a cancelled chooser, so the field keeps its text.
  dialogs.files.push_back(QString());
  add_button(0)->setFocus();
  QTest::keyClick(add_button(0), Qt::Key_Return);
  EXPECT_THAT(dialogs.calls, ElementsAre("file: Select a CSV File"));
}

TEST_F(WindowUseTest, SettingsAreKeptFromOneStartToTheNextAndShownBelowTheRows) {
  auto* line = window->findChild<QLabel*>(QStringLiteral("settingsLabel"));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isVisible()) << "nothing to say for the defaults";
  // Without an answer the scripted dialog acts as if Cancel was pressed, and nothing would change.
  dialogs.settings_answer = RunSettings{true, Proof::within_one_percent, 10};
  QTest::mouseClick(tool("SettingsButton"), Qt::LeftButton);
  EXPECT_THAT(dialogs.calls, ElementsAre("settings"));
  EXPECT_EQ(line->text(), "Settings: whole cents; proven within 1 %; at most 10 minutes per pass");
  EXPECT_TRUE(line->isVisible());
  const QString shown = line->text();

  // The next start of the program.
  window.reset();
  // A second window on the same store plays the next start; it can know the settings only from
  // what the first one saved.
  bursary::MainWindow next(dialogs);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(next.settings(), (RunSettings{true, Proof::within_one_percent, 10}));
  EXPECT_EQ(next.findChild<QLabel*>(QStringLiteral("settingsLabel"))->text(), shown);
  // With the store emptied, another window must fall back to the defaults, which shows that the
  // values above came from the store.
  window_test::clear_settings();
  bursary::MainWindow fresh(dialogs);
  EXPECT_EQ(fresh.settings(), RunSettings{});
}

TEST_F(WindowUseTest, SettingsReachTheRunAndTheFieldsAreReadOnlyWhileItGoes) {
  window->set_settings(RunSettings{true, Proof::within_tenth_percent, 2});
  bool read_only_during_run = false;
  window->set_runner([&](const bursary::RunInputs& inputs, const bursary::RunControl&) {
    seen.push_back(inputs);
    read_only_during_run = true;  // checked below while the window shows the run
    // Holds the worker back so that the checks after start_assign find the run still going; they
    // have to be done within this time.
    QThread::msleep(300);
    bursary::RunResult result;
    result.outcome = bursary::RunOutcome::cancelled;
    return result;
  });
  fill("s.csv", "a.csv", "b.csv");
  start_assign(output.path());
  EXPECT_TRUE(entries[0]->isReadOnly());
  EXPECT_FALSE(add_button(1)->isEnabled());
  EXPECT_FALSE(tool("SettingsButton")->isEnabled());
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_TRUE(read_only_during_run);
  EXPECT_FALSE(entries[0]->isReadOnly());
  EXPECT_TRUE(add_button(1)->isEnabled());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].cents);
  // The dialog's units are converted for the solver: a tenth of a percent becomes the fraction
  // 0.001, and 2 minutes per pass become 120 seconds.
  EXPECT_EQ(seen[0].relative_gap, 1e-3);
  EXPECT_EQ(seen[0].time_limit_seconds, 120);
  EXPECT_TRUE(seen[0].explain_other_rounding);
}

TEST_F(WindowUseTest, ChoosersOpenWhereTheFieldsFileIsOrInTheLastFolder) {
  entries[0]->setText(data_dir + "students.csv");
  // The first "Add" takes a file from the data folder, which makes that the last folder used; the
  // second is cancelled, since only its starting place matters.
  dialogs.files = {data_dir + "awards.csv", QString()};
  add_button(0)->click();
  add_button(2)->click();  // an empty field: the folder last chosen from
  ASSERT_EQ(dialogs.start_folders.size(), 2u);
  // absolutePath drops the trailing slash that data_dir carries, so the expected folder is derived
  // the same way instead of compared with data_dir.
  const QString folder = QFileInfo(data_dir + "students.csv").absolutePath();
  EXPECT_EQ(dialogs.start_folders[0], folder);
  EXPECT_EQ(dialogs.start_folders[1], folder);
}

// This one does a real run on the test data, from the "Assign" button to the summary, and then
// follows a tick in the summary back to the main window and the stored settings.
TEST_F(WindowUseTest, DoneNamesTheInputFilesAndTheSummaryShowsThemWithTheRunsRounding) {
  fill_from_data("students.csv", "awards.csv", "basic.csv");
  press_assign(output.path());
  ASSERT_EQ(dialogs.calls.back(), "info: Done / Assignment Completed");
  const std::string done = dialogs.last_informative();
  // The text is checked only up to "(changed ", as the time that follows depends on the file on
  // disk.
  EXPECT_THAT(done, HasSubstr("From:\nStudent information: " +
                              (data_dir + "students.csv").toStdString() + " (changed "));
  EXPECT_THAT(done, HasSubstr("Basic amount policy: " + (data_dir + "basic.csv").toStdString()));
  bursary::SummaryWindow* summary = window->summary_window();
  ASSERT_NE(summary, nullptr);
  EXPECT_THAT(summary->findChild<QLabel*>(QStringLiteral("sourcesLabel"))->text().toStdString(),
              HasSubstr("Award policy: " + (data_dir + "awards.csv").toStdString()));
  EXPECT_FALSE(summary->shown().cents);
  // Ticking whole cents in the summary re-rounds it and keeps the setting for the next runs.
  summary->findChild<QCheckBox*>(QStringLiteral("centsBox"))->click();
  EXPECT_TRUE(summary->shown().cents);
  EXPECT_TRUE(window->settings().cents);
  // Reads the store afresh, as the next start would, so a change kept only in the window would
  // fail here.
  EXPECT_TRUE(bursary::load_settings().cents);
}

TEST(QtDialogsKeys, EscapeClosesABoxThatHasAnActionButton) {
  window_test::isolate_settings();
  bursary::QtDialogs dialogs;
  // show_info does not return while its box is open, so the key press is scheduled beforehand and
  // delivered by the box's own event loop.
  QTimer::singleShot(200, [] {
    if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Escape);
  });
  const bool action =
      dialogs.show_info(nullptr, {QStringLiteral("Done"), QStringLiteral("Assignment Completed"),
                                  QString(), QStringLiteral("Open Folder")});
  // True would mean that "Open Folder" was pressed; Escape has to count as plain dismissal.
  EXPECT_FALSE(action);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtDialogsKeys, WhenNothingOpensTheFolderABoxShowsItsPathAndCopiesIt) {
  window_test::isolate_settings();
  const QString path = QStringLiteral("/srv/aid office/results 2026");
  QString shown;
  // The captured locals stay valid because show_folder_path returns only after this callback has
  // closed the box.
  QTimer::singleShot(200, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->informativeText();
    // "Copy Path" is not one of the standard buttons, so it is looked up by its text.
    for (QAbstractButton* button : box->buttons())
      if (button->text() == QStringLiteral("Copy Path")) button->click();
    EXPECT_TRUE(box->isVisible()) << "copying keeps the box open";
    // Ends the modal loop; without this click show_folder_path would never return and the test
    // would hang.
    box->button(QMessageBox::Ok)->click();
  });
  bursary::show_folder_path(nullptr, path);
  EXPECT_EQ(shown, path);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
}

}  // namespace
