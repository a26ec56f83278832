// The summary window offscreen: its tables' rows and columns, sorting by value, filtering by
// text, saving the explanations, the whole-cents box, the charts, and its opening from the main
// window.

#include "gui/summary_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/errors.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "isolated_settings.h"
#include "support/files.h"

namespace bursary {
namespace {

using test::read_file;
using test::TempFolder;

// An application for the whole test program, created before the first window.
QApplication& application() {
  // QApplication takes argc by reference and keeps using argc and argv as long as it lives, so all
  // three are static like the application itself.
  static int argc = 1;
  // An array and not a string literal, because argv needs pointers to writable characters.
  static char name[] = "summary_window_test";
  static char* argv[] = {name, nullptr};
  // Built on the first call and returned by every later one, since Qt allows a single application
  // object per process.
  static QApplication app(argc, argv);
  // Runs before any window exists, so no QSettings can be made with the user's own location.
  // Repeated calls return at once.
  window_test::isolate_settings();
  return app;
}

StudentExplanation student(double target, double received, Standing standing,
                           StudentReason reason) {
  StudentExplanation s;
  s.target = target;
  s.received = received;
  // Negative when the student got less than the target: 10 received of 1000 gives -990.
  s.difference = received - target;
  s.standing = standing;
  s.reason = reason;
  return s;
}

AwardExplanation award(const std::string& name, double available, double handed_out,
                       AwardReason reason) {
  AwardExplanation a;
  a.name = name;
  a.available = available;
  a.handed_out = handed_out;
  // May be negative: 60 handed out of 50 leaves -10. The tests for sorting and for the charts rely
  // on such an award.
  a.remainder = available - handed_out;
  a.reason = reason;
  return a;
}

// Four students and three awards, with differences that sort differently as text and as numbers.
std::shared_ptr<const RunExplanation> small_run() {
  // Built as a plain value so that it can still be changed; the tests and windows then share it as
  // const.
  RunExplanation run;
  run.id_column = "Student ID";
  // Matched with the students below by position, so both lists need the same length and order.
  run.student_ids = {"S001", "S002", "S003", "S004"};
  Explanations& e = run.explanations;
  e.students = {student(100, 100, Standing::at_target, StudentReason::target_reached),
                student(1000, 10, Standing::below_target, StudentReason::open_awards_used_up),
                student(0, 9, Standing::at_floor, StudentReason::floor_above_target),
                student(500, 400, Standing::below_target, StudentReason::no_award_open)};
  // Positions in e.awards, not names: 0 and 2 are the Access Fund and the Bursary, which the saved
  // file joins with a semicolon. Reordering the awards would change whose names appear there.
  e.students[1].awards_held = {0, 2};
  // The remainders are 12, 0 and -10. The last name holds a comma and quotes, so that saving has
  // to escape it as CSV.
  e.awards = {award("Access Fund", 1000, 988, AwardReason::eligible_satisfied),
              award("Dean's Award", 200, 200, AwardReason::none_left),
              award("Bursary, \"General\"", 50, 60, AwardReason::portions_exceed_money)};
  return std::make_shared<const RunExplanation>(std::move(run));
}

class SummaryWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes first because a widget cannot be made without an application.
    application();
    window = std::make_unique<SummaryWindow>(run, false);
    // The unique_ptr owns the window. With this attribute on, closing it would let Qt delete it as
    // well, and the pointer would then free it a second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // The row counts in the proxy's order, after sorting and filtering, so the same number can name
  // another student after a sort.
  QString cell(QSortFilterProxyModel* rows, int row, int column) const {
    return rows->data(rows->index(row, column)).toString();
  }
  QString header(QSortFilterProxyModel* rows, int column) const {
    return rows->headerData(column, Qt::Horizontal).toString();
  }

  std::shared_ptr<const RunExplanation> run = small_run();
  std::unique_ptr<SummaryWindow> window;
};

TEST_F(SummaryWindowTest, TablesHaveOneRowPerAwardAndPerStudentUnderTheirHeaders) {
  QSortFilterProxyModel* awards = window->award_rows();
  QSortFilterProxyModel* students = window->student_rows();
  EXPECT_EQ(awards->rowCount(), 3);
  EXPECT_EQ(students->rowCount(), 4);
  QStringList award_headers, student_headers;
  // Goes by the model's own column count, so an added column fails the comparison just as a
  // missing one does.
  for (int c = 0; c < awards->columnCount(); ++c) award_headers << header(awards, c);
  for (int c = 0; c < students->columnCount(); ++c) student_headers << header(students, c);
  EXPECT_EQ(award_headers, QStringList({"Award", "Kind", "Available", "Handed Out", "Remainder",
                                        "Recipients", "Eligible", "Reason"}));
  EXPECT_EQ(student_headers,
            QStringList({"Row", "Student ID", "Group", "Basic Amount", "Target", "Floor",
                         "Received", "Difference", "Standing", "Reason"}));
  EXPECT_EQ(cell(awards, 2, 0), "Bursary, \"General\"");
  EXPECT_EQ(cell(awards, 2, 7), "the portions add up to more than the money");
  EXPECT_EQ(cell(students, 1, 1), "S002");
  EXPECT_EQ(cell(students, 1, 8), "below target");
  // The proxy sorts by the number under sort_role, while the cell's text is only for display.
  EXPECT_EQ(students->data(students->index(1, 7), sort_role).toDouble(), -990);
}

TEST_F(SummaryWindowTest, SortingGoesByValueNotByText) {
  QSortFilterProxyModel* students = window->student_rows();
  // As text, 9 would come after 10, 100 and 400; by value S003 with its 9 leads.
  students->sort(6, Qt::AscendingOrder);  // received: 9, 10, 100, 400
  EXPECT_EQ(cell(students, 0, 1), "S003");
  EXPECT_EQ(cell(students, 1, 1), "S002");
  EXPECT_EQ(cell(students, 3, 1), "S004");
  // Minus signs tell the two orders apart as well: as text, -100 would come before -990.
  students->sort(7, Qt::AscendingOrder);  // difference: -990, -100, 0, 9
  EXPECT_EQ(cell(students, 0, 1), "S002");
  EXPECT_EQ(cell(students, 3, 1), "S003");
  QSortFilterProxyModel* awards = window->award_rows();
  awards->sort(4, Qt::DescendingOrder);  // remainder: 12, 0, -10
  EXPECT_EQ(cell(awards, 0, 0), "Access Fund");
  EXPECT_EQ(cell(awards, 2, 0), "Bursary, \"General\"");
}

TEST_F(SummaryWindowTest, TheFilterKeepsTheRowsThatHoldItsTextInAnyColumn) {
  auto* filter = window->findChild<QLineEdit*>(QStringLiteral("studentFilter"));
  ASSERT_NE(filter, nullptr);
  QSortFilterProxyModel* students = window->student_rows();
  struct Case {
    QString text;
    int rows;
  };
  // S002 and S004 are the two below target. "s00" finds all four IDs although they are in
  // capitals, so case is ignored, and an empty text brings every row back.
  for (const Case& c : {Case{"below", 2}, Case{"s00", 4}, Case{"S004", 1}, Case{"GROUP FLOOR", 1},
                        Case{"nobody", 0}, Case{"", 4}}) {
    // The count is read straight after setText with no event loop in between, so the filter has to
    // act at once; a delayed filter would fail here.
    filter->setText(c.text);
    EXPECT_EQ(students->rowCount(), c.rows) << c.text.toStdString();
  }
  auto* award_filter = window->findChild<QLineEdit*>(QStringLiteral("awardFilter"));
  ASSERT_NE(award_filter, nullptr);
  award_filter->setText(QStringLiteral("none left"));
  EXPECT_EQ(window->award_rows()->rowCount(), 1);
}

TEST_F(SummaryWindowTest, SaveWritesTheExplanationFileAtTheChosenPath) {
  const TempFolder folder("summary_window_test");
  const std::string path = (folder.path() / "explained.csv").string();
  int asked = 0;
  // Takes the place of the file dialog, which would wait for a user and hang the test.
  window->set_save_chooser([&](QWidget* parent) {
    ++asked;
    EXPECT_EQ(parent, window.get());
    return QString::fromStdString(path);
  });
  auto* save = window->findChild<QPushButton*>(QStringLiteral("saveButton"));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), "Save Explanations...");
  // click() runs the connected slots before it returns, so the chooser's count and the file can be
  // checked on the next lines.
  save->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read_file(path), explanation_text(*run));
  // The comparison above would pass however explanation_text changed, since both sides come from
  // it. This one pins the format itself: the header, the decimals, the empty fields, and the
  // doubled quotes in S002's awards.
  EXPECT_THAT(read_file(path),
              testing::StartsWith(",Student ID,Basic Amount,Group Floor,Target,Received,"
                                  "Difference,Standing,Awards Held,Reason,Group,Group Basic "
                                  "Amount,Floor Reason\n"
                                  "1,S001,0.0,0.0,100.0,100.0,0.0,at target,,receives the "
                                  "target,,,\n"
                                  "2,S002,0.0,0.0,1000.0,10.0,-990.0,below target,"
                                  "\"Access Fund; Bursary, \"\"General\"\"\",\"every pool"));
}

TEST_F(SummaryWindowTest, ACancelledChooserSavesNothing) {
  const TempFolder folder("summary_window_test");
  // An empty path is how a chooser says that the user backed out.
  window->set_save_chooser([](QWidget*) { return QString(); });
  window->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(SummaryWindowTest, SavingIntoAMissingFolderIsAWriteError) {
  // Called directly and not through the button, so that the exception reaches EXPECT_THROW without
  // crossing a signal, which Qt does not support.
  EXPECT_THROW(window->save_explanations(QStringLiteral("/nonexistent/folder/x.csv")), WriteError);
}

TEST_F(SummaryWindowTest, TheWholeCentsBoxStartsAsGivenAndReportsEachChange) {
  auto* box = window->findChild<QCheckBox*>(QStringLiteral("centsBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  // Has to exist before the clicks, as a spy records only what is emitted after it was made.
  QSignalSpy changes(window.get(), &SummaryWindow::cents_changed);
  box->click();
  box->click();
  // An assertion, because the next lines index into the recorded changes.
  ASSERT_EQ(changes.count(), 2);
  EXPECT_TRUE(changes[0][0].toBool());
  EXPECT_FALSE(changes[1][0].toBool());
  SummaryWindow ticked(run, true);
  EXPECT_TRUE(ticked.findChild<QCheckBox*>(QStringLiteral("centsBox"))->isChecked());
}

TEST_F(SummaryWindowTest, ChartsShowEachAwardsMoneyAndTheStudentsByDistance) {
  auto* awards = window->findChild<QChartView*>(QStringLiteral("awardChart"));
  auto* distances = window->findChild<QChartView*>(QStringLiteral("distanceChart"));
  ASSERT_NE(awards, nullptr);
  ASSERT_NE(distances, nullptr);
  // value(0) gives null for a chart without series instead of failing, and the cast passes that
  // null on to the assertion below.
  auto* money = qobject_cast<QAbstractBarSeries*>(awards->chart()->series().value(0));
  ASSERT_NE(money, nullptr);
  ASSERT_EQ(money->count(), 2);
  EXPECT_EQ(money->barSets()[0]->label(), "Handed out");
  // The largest award comes last (at the top); a negative remainder shows no money left.
  EXPECT_EQ(money->barSets()[0]->at(2), 988);
  EXPECT_EQ(money->barSets()[1]->at(2), 12);
  // The Bursary, smallest by available money, is at the bottom. Its remainder of -10 is drawn as
  // 0.
  EXPECT_EQ(money->barSets()[1]->at(0), 0);
  auto* counts = qobject_cast<QAbstractBarSeries*>(distances->chart()->series().value(0));
  ASSERT_NE(counts, nullptr);
  double students = 0;
  // The sum over the bars must equal the number of students, so one left out or counted twice
  // shows up whatever the limits of the bars are.
  for (int b = 0; b < counts->barSets()[0]->count(); ++b) students += counts->barSets()[0]->at(b);
  EXPECT_EQ(students, 4);
}

TEST_F(SummaryWindowTest, TheBarChartKeepsToTheLargestTwentyAwardsAndSumsTheOthers) {
  RunExplanation many;
  // Award a has 100a and hands out 50a, so size follows the number: awards 5 to 24 are the twenty
  // largest and 0 to 4 are the rest.
  for (int a = 0; a < 25; ++a)
    many.explanations.awards.push_back(
        award("Award " + std::to_string(a), 100.0 * a, 50.0 * a, AwardReason::eligible_satisfied));
  SummaryWindow big(std::make_shared<const RunExplanation>(std::move(many)), false);
  auto* view = big.findChild<QChartView*>(QStringLiteral("awardChart"));
  auto* money = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
  // Twenty bars of their own and one for the rest. The sum sits at index 0, worth 50 x 10 = 500,
  // and the largest award at index 20, worth 1,200.
  ASSERT_EQ(money->barSets()[0]->count(), 21);
  EXPECT_EQ(money->barSets()[0]->at(20), 50.0 * 24);
  EXPECT_EQ(money->barSets()[0]->at(0), 50.0 * (0 + 1 + 2 + 3 + 4)) << "the five others, summed";
  EXPECT_THAT(view->chart()->title().toStdString(), testing::HasSubstr("20 largest of 25"));
  // Only the chart is cut down; the table still lists every award.
  EXPECT_EQ(big.award_rows()->rowCount(), 25);
}

// Dialogs that answer nothing; the summary opens without any of them.
class NoDialogs final : public Dialogs {
 public:
  QString choose_file(QWidget*, const QString&, const QStringList&) override { return {}; }
  QString choose_folder(QWidget*, const QString&) override { return {}; }
  bool show_error(QWidget*, const Message&) override { return false; }
  bool show_info(QWidget*, const Message&) override { return false; }
  bool ask(QWidget*, const QString&, const QString&) override { return false; }
  void open_folder(const QString&) override {}
};

TEST(MainWindowSummary, OpensNonModalAfterACompletedRunAndReplacesTheEarlierOne) {
  application();
  // Declared before the main window that refers to it, so it is destroyed after it.
  NoDialogs dialogs;
  MainWindow main(dialogs);
  RunResult failed;
  failed.outcome = RunOutcome::no_solution;
  main.show_summary(failed);
  EXPECT_EQ(main.summary_window(), nullptr) << "a run that did not complete has no summary";

  RunResult done;
  done.explanation = small_run();
  main.show_summary(done);
  // Good only until the next show_summary, which closes this window; the checks after that ask for
  // the current one again.
  SummaryWindow* first = main.summary_window();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  // The summary is a child of the main window, as findChildren below shows, yet must still be a
  // window of its own and not a part drawn inside its parent.
  EXPECT_TRUE(first->isWindow());
  EXPECT_EQ(first->windowModality(), Qt::NonModal);
  EXPECT_EQ(first->windowTitle(), "Summary");
  main.show_summary(done);
  // No event loop runs in this test, so deletions that were put off have to be carried out by
  // hand. Without this the closed summary would still be a child and the count below would be 2.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(main.summary_window(), nullptr);
  EXPECT_TRUE(main.summary_window()->isVisible());
  EXPECT_EQ(main.findChildren<SummaryWindow*>().size(), 1) << "the earlier summary is closed";
}

}  // namespace
}  // namespace bursary
