// changes_screenshot: shows the summary window of the example's what-if (the General Bursary grown
// by 20,000) with its Changes tab open, for scripts/changes_screenshot.sh to capture; then ends.
//   changes_screenshot SOURCE_FOLDER WORK_FOLDER SECONDS

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "gui/changes_view.h"
#include "gui/summary_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: changes_screenshot SOURCE_FOLDER WORK_FOLDER SECONDS\n");
    return 2;
  }
  const std::string source = argv[1], work = argv[2];
  auto run_into = [&](const std::string& folder, const std::string& awards) {
    bursary::RunInputs inputs;
    inputs.student_file_path = source + "/examples/students.csv";
    inputs.award_setting_path = source + "/examples/" + awards;
    inputs.basic_amounts_setting_path = source + "/examples/basic.csv";
    inputs.folder_path = work + "/" + folder;
    std::filesystem::create_directories(inputs.folder_path);
    return bursary::run(inputs);
  };
  run_into("before", "awards.csv");
  const bursary::RunResult after = run_into("after", "awards_grown.csv");
  // Deletes itself when closed, as the main window's summary does.
  auto* summary = new bursary::SummaryWindow(after.explanation, false);
  summary->set_result(after.tables, QString::fromStdString(work + "/after"));
  summary->result_actions()->compare_with(QString::fromStdString(work + "/before"));
  summary->move(20, 20);
  summary->resize(1200, 740);
  summary->show();
  QTimer::singleShot(std::stoi(argv[3]) * 1000, &app, &QApplication::quit);
  return app.exec();
}
