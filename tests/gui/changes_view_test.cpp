// "Compare with..." and "Export Workbook..." of the summary window offscreen, over two real runs.

#include "gui/changes_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "base/errors.h"
#include "gui/summary_window.h"
#include "support/files.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;
const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "cli";

// Qt widgets need a QApplication to exist first, so the test calls this before it builds the
// window. The static local creates it on the first call and hands the same one back afterwards.
// QApplication keeps references to argc and argv, which is why they are static too and declared
// ahead of it.
QApplication& application() {
  static int argc = 1;
  static char name[] = "changes_view_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// A completed run of the fixtures with this award policy into folder.
RunResult run_into(const fs::path& folder, const std::string& awards) {
  fs::create_directories(folder);
  RunInputs inputs;
  inputs.student_file_path = (data_dir / "students.csv").string();
  inputs.award_setting_path = (data_dir / awards).string();
  inputs.basic_amounts_setting_path = (data_dir / "basic.csv").string();
  inputs.folder_path = folder.string();
  RunResult result = run(inputs);
  // ASSERT_EQ cannot be used in a function that returns a value, so a run that did not finish is
  // recorded as a failure here and the test still goes on with its result.
  EXPECT_EQ(result.outcome, RunOutcome::done);
  return result;
}

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST(ChangesView, ComparesWithAChosenFolderInAChangesTabAndExportsItsSheets) {
  application();
  const test::TempFolder folder("bursary_changes_view");
  run_into(folder / "before", "awards.csv");
  const RunResult after = run_into(folder / "after", "awards_one_pool.csv");

  SummaryWindow summary(after.explanation, false);
  ResultActions& actions = *summary.result_actions();
  EXPECT_FALSE(actions.compare_button()->isEnabled()) << "before the result is known";
  summary.set_result(after.tables, q(folder / "after"));
  ASSERT_TRUE(actions.compare_button()->isEnabled());
  // The chooser stands in for a folder dialog, so the click needs no user. It must be set before
  // the click, and the checks below rely on the comparison being finished when click() returns.
  actions.set_folder_chooser([&](QWidget*) { return q(folder / "before"); });
  actions.compare_button()->click();

  ASSERT_NE(actions.comparison(), nullptr);
  auto* tabs = summary.findChild<QTabWidget*>(QStringLiteral("tables"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Changes");
  auto* line = summary.findChild<QLabel*>(QStringLiteral("changesLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(),
            "0 students gain, 3 lose, 0 are unchanged, 0 enter, 0 leave; 800.00 moved from Pool");

  QSortFilterProxyModel* students = actions.student_change_rows();
  ASSERT_EQ(students->rowCount(), 3);
  students->sort(3, Qt::AscendingOrder);  // by the change: Ann lost most
  EXPECT_EQ(students->index(0, 0).data().toString(), "Ann");
  // Read through sort_role, the cell gives a plain number, independent of how the change is
  // written for display. Ascending order puts the largest loss, -500, in row 0.
  EXPECT_EQ(students->index(0, 3).data(sort_role).toDouble(), -500.0);
  // Cid's name does not contain "grant", so the filter has to match on more than the name column.
  summary.findChild<QLineEdit*>(QStringLiteral("studentChangeFilter"))->setText("grant");
  ASSERT_EQ(students->rowCount(), 1);
  EXPECT_EQ(students->index(0, 0).data().toString(), "Cid");
  EXPECT_EQ(actions.award_change_rows()->rowCount(), 2);

  // A second comparison replaces the tab; one that cannot be read throws and keeps it.
  actions.compare_button()->click();
  int changes_tabs = 0;
  for (int t = 0; t < tabs->count(); ++t) changes_tabs += tabs->tabText(t) == "Changes";
  EXPECT_EQ(changes_tabs, 1);
  // This calls compare_with directly, because Qt does not support exceptions that escape from a
  // slot into its event handling.
  EXPECT_THROW(actions.compare_with(q(folder / "nothing")), MissingFileError);

  const fs::path workbook = folder / "after.xlsx";
  actions.set_workbook_chooser([&](QWidget*) { return q(workbook); });
  actions.export_button()->click();
  EXPECT_TRUE(fs::is_regular_file(workbook));
  const std::string bytes = test::read_file(workbook);
  EXPECT_EQ(bytes.substr(0, 2), "PK") << "a zip archive";
  // A zip archive stores its entry names uncompressed, so the sheet's path can be found in the raw
  // bytes without unpacking the workbook.
  EXPECT_NE(bytes.find("xl/worksheets/sheet6.xml"), std::string::npos) << "the Changes sheet";
}

}  // namespace
}  // namespace bursary
