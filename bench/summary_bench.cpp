// summary_bench: how long the summary window takes to open on a large result, and a way to look
// at it on a real run.
//
//   summary_bench [--size SIZE] [--seed N] [--repeat K]
//       Generates the instance of SIZE (default XL: 20,000 students x 500 awards), gives it a
//       made-up solution that keeps every award rule (portions to eligible students, pools up
//       to their money and caps), explains it, and times building the window offscreen until it
//       is shown and painted, then sorting and filtering the students' table; also times the
//       explanations and the whole-cent rounding of that solution.
//   summary_bench --run STUDENTS AWARDS BASIC [--hold SECONDS] [--tab 0|1]
//       Runs the three files into a temporary folder and shows the summary for SECONDS (default
//       30) on the screen, on the awards' (0) or the students' (1) table, for looking at it or
//       taking a screenshot.

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/explanation_file.h"
#include "app/messages.h"
#include "app/run.h"
#include "generate.h"
#include "gui/summary_window.h"
#include "model/targets.h"
#include "report/cents.h"
#include "report/explain.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: summary_bench [--size SIZE] [--seed N] [--repeat K]\n"
               "       summary_bench --run STUDENTS AWARDS BASIC [--hold SECONDS] [--tab 0|1]\n");
  std::exit(2);
}

// The awards of a generated instance as records.
std::vector<bursary::Award> awards_of(const bursary::bench::Instance& instance) {
  std::vector<bursary::Award> awards;
  const std::size_t n = instance.size.students;
  for (const bursary::bench::GeneratedAward& a : instance.awards) {
    std::vector<double> candidates(n, 0.0);
    for (const std::size_t i : a.eligible) candidates[i] = 1;
    awards.emplace_back(a.name, std::move(candidates), a.total, a.discrete, a.granularity,
                        a.holdback, a.cap);
  }
  return awards;
}

// A solution that keeps every award rule: each discrete award's portions to eligible students
// drawn at random, each pool's money to eligible students in random order up to its cap.
bursary::SolutionTable made_up_solution(const std::vector<bursary::Award>& awards, std::size_t n,
                                        std::mt19937_64& random) {
  const std::vector<const bursary::Award*> columns = bursary::awards_by_column(awards);
  bursary::SolutionTable table;
  table.rows = n;
  for (const bursary::Award* award : columns) {
    std::vector<double>& column = table.columns.emplace_back(n, 0.0);
    std::vector<std::size_t> order = award->candidates;
    std::shuffle(order.begin(), order.end(), random);
    if (award->is_discrete) {
      const auto portions = static_cast<std::size_t>(std::max<long long>(0, award->partition));
      for (std::size_t j = 0; j < portions && j < order.size(); ++j)
        column[order[j]] = award->granularity;
      continue;
    }
    double left = award->available;
    for (const std::size_t i : order) {
      if (left <= 0) break;
      const double share = std::min(
          {award->cap, left, std::uniform_real_distribution<double>(0, award->cap)(random)});
      column[i] = share;
      left -= share;
    }
  }
  return table;
}

int benchmark(const std::string& size_name, std::uint64_t seed, int repeat) {
  const bursary::bench::Instance instance =
      bursary::bench::generate_instance(bursary::bench::instance_size(size_name), seed);
  const std::size_t n = instance.size.students;
  const std::vector<bursary::Award> awards = awards_of(instance);
  std::mt19937_64 random(seed);
  const bursary::SolutionTable solution = made_up_solution(awards, n, random);
  const std::vector<const bursary::Award*> columns = bursary::awards_by_column(awards);
  std::vector<double> remainder;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    double sum = 0;
    for (const double v : solution.columns[c]) sum += v;
    remainder.push_back(columns[c]->available - sum);
  }
  const std::vector<double> totals = bursary::total_bursary(solution);
  const std::vector<double> targets = bursary::get_target_vector(instance.adjusted_excess, awards);
  std::vector<double> floors(n), basic(n);
  for (const bursary::bench::GeneratedGroup& g : instance.groups)
    for (const std::size_t i : g.members) basic[i] = g.amount;
  for (std::size_t i = 0; i < n; ++i) floors[i] = std::min(basic[i], totals[i]);

  auto start = Clock::now();
  bursary::Explanations explanations = bursary::explain(
      {awards, basic, floors, targets, solution, totals, remainder, {"OPTIMAL", 0.0}, 0.0});
  const double explain_ms = milliseconds_since(start);
  std::vector<std::string> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = "S" + std::to_string(100000 + i);
  bursary::RunExplanation explained;
  explained.explanations = std::move(explanations);
  explained.id_column = "Student ID";
  explained.student_ids = std::move(ids);
  const auto run = std::make_shared<const bursary::RunExplanation>(std::move(explained));

  std::printf("summary_bench: %s, %zu students x %zu awards, seed %llu\n", size_name.c_str(), n,
              awards.size(), static_cast<unsigned long long>(seed));
  start = Clock::now();
  const bursary::CentsAmounts cents = bursary::to_whole_cents(solution, awards, floors);
  const double cents_ms = milliseconds_since(start);
  std::printf("  explain: %.1f ms; whole cents: %.1f ms (%zu columns)\n", explain_ms, cents_ms,
              cents.amounts.columns.size());
  for (int r = 0; r < repeat; ++r) {
    start = Clock::now();
    auto window = std::make_unique<bursary::SummaryWindow>(run, false);
    window->show();
    QApplication::processEvents();
    const QPixmap shown = window->grab();  // paints every visible part once
    const double open_ms = milliseconds_since(start);
    start = Clock::now();
    window->student_rows()->sort(5, Qt::AscendingOrder);
    const double sort_ms = milliseconds_since(start);
    start = Clock::now();
    window->student_rows()->setFilterFixedString(QStringLiteral("below target"));
    const double filter_ms = milliseconds_since(start);
    std::printf(
        "  open until shown and painted: %.1f ms (%dx%d); sort by difference: %.1f ms; "
        "filter: %.1f ms (%d rows)\n",
        open_ms, shown.width(), shown.height(), sort_ms, filter_ms,
        window->student_rows()->rowCount());
  }
  return 0;
}

int show_run(const std::string& students, const std::string& awards, const std::string& basic,
             int hold_seconds, int tab) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("summary_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  const bursary::RunResult result = bursary::run({.student_file_path = students,
                                                  .award_setting_path = awards,
                                                  .basic_amounts_setting_path = basic,
                                                  .folder_path = out.string()});
  std::filesystem::remove_all(out);
  if (!result.explanation) {
    std::fprintf(stderr, "summary_bench: the run did not complete: %s\n",
                 bursary::outcome_message(result).text.c_str());
    return 1;
  }
  bursary::SummaryWindow window(result.explanation, false);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.move(0, 0);
  window.resize(1280, 800);
  if (auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tables")))
    tabs->setCurrentIndex(tab);
  window.show();
  QTimer::singleShot(hold_seconds * 1000, &window, &QWidget::close);
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = "XL";
  std::uint64_t seed = 1;
  int repeat = 3;
  int hold = 30;
  int tab = 0;
  std::vector<std::string> files;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    auto value = [&] {
      if (a + 1 >= argc) usage();
      return std::string(argv[++a]);
    };
    if (arg == "--size")
      size = value();
    else if (arg == "--seed")
      seed = std::stoull(value());
    else if (arg == "--repeat")
      repeat = std::stoi(value());
    else if (arg == "--tab")
      tab = std::stoi(value());
    else if (arg == "--hold")
      hold = std::stoi(value());
    else if (arg == "--run")
      for (int f = 0; f < 3; ++f) files.push_back(value());
    else
      usage();
  }
  if (files.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!files.empty()) return show_run(files[0], files[1], files[2], hold, tab);
  return benchmark(size, seed, repeat);
}
