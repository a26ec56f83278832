// Reading a large student table and evaluating typical selection expressions over it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "expr/query.h"
#include "io/table.h"

namespace {

// Sets both the row count and the range of IDs, which run from 100000 to 199999. `Student ID` <
// 150000 therefore selects exactly the first 50,000 students; changing the count changes what such
// expressions select.
constexpr std::size_t student_count = 100000;

// 30 columns: numbers, texts and truth values, some with missing cells (seeded, so every run
// reads the same bytes).
std::string make_students_csv() {
  // All the helpers below draw from this one engine, so each cell depends on every draw before it.
  // Adding, removing or reordering a draw changes all later cells, and timings are then no longer
  // taken on the same bytes.
  std::mt19937_64 random(20240611);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
  // Formats with a fixed number of decimals, so 0 gives a whole number without a point. Rounding
  // can print the upper bound itself, although the distribution excludes it.
  auto real = [&](double low, double high, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals,
                  std::uniform_real_distribution<double>(low, high)(random));
    return std::string(buffer);
  };
  // uniform includes both ends, hence the - 1: six faculties give indices 0 to 5. The list must
  // not be empty, as the range would then be 0 to -1.
  auto pick = [&](const std::vector<const char*>& choices) {
    return std::string(choices[uniform(0, static_cast<int>(choices.size()) - 1)]);
  };
  auto truth = [&](double p_true) { return std::string(chance(p_true) ? "true" : "false"); };
  const std::vector<const char*> faculties = {"Arts",        "Law",      "Science",
                                              "Engineering", "Medicine", "Business"};
  const std::vector<const char*> programs = {"BA",   "BSc", "BEng", "LLB", "MD",
                                             "BCom", "MA",  "MSc",  "PhD"};
  const std::vector<const char*> genders = {"F", "M", "X"};
  const std::vector<const char*> countries = {"Canada", "India",  "China",  "France",
                                              "Kenya",  "Brazil", "Mexico", "Germany"};
  const std::vector<const char*> campuses = {"North", "South", "Downtown"};
  const std::vector<const char*> housing = {"Residence", "Family", "Rental", "Own"};
  const std::vector<const char*> majors = {"History", "Physics", "Biology", "Economics",
                                           "Civil",   "Nursing", "Music",   "Chemistry"};
  const std::vector<const char*> statuses = {"Active", "Probation", "Leave"};
  const std::vector<const char*> regions = {"East", "West", "Prairies", "Atlantic", "Overseas"};

  // The names must stand in the order in which the loop appends cells, because nothing else ties a
  // value to its column. No name or value contains a comma, so no quoting is needed.
  std::string csv =
      "Student ID,Name,Adjusted Excess,GPA,Credits,Year,Age,Faculty,Program,Resident,Athlete,"
      "First Generation,Indigenous,Gender,Country,Campus,Income,Dependents,Distance,Housing,"
      "Scholarship Held,Part Time,Honours,Major,Minor,Entrance Average,Transfer,Status,Cohort,"
      "Region\n";
  // The longest row these columns can give is about 205 bytes, so 220 a row (22 MB in all) holds
  // the whole text without the string growing and being copied on the way.
  csv.reserve(student_count * 220);
  for (std::size_t i = 0; i < student_count; ++i) {
    std::string row;
    row += std::to_string(100000 + i) + ",";
    row += "Student " + std::to_string(i) + ",";
    // Whether the cell is missing is drawn first, and the value is drawn only when it is present.
    // Of the present values about 20/28, or 71 %, are negative.
    row += (chance(0.02) ? "" : real(-20000, 8000, 2)) + ",";
    row += (chance(0.05) ? "" : real(0, 4.3, 2)) + ",";
    row += std::to_string(uniform(0, 160)) + ",";
    row += std::to_string(uniform(1, 5)) + ",";
    row += std::to_string(uniform(17, 45)) + ",";
    row += pick(faculties) + ",";
    row += pick(programs) + ",";
    row += truth(0.7) + ",";
    // Gives three outcomes: missing in 10 % of the rows, true in 9 % (0.9 x 0.1) and false in 81
    // %.
    row += (chance(0.1) ? "" : truth(0.1)) + ",";
    row += truth(0.25) + ",";
    row += truth(0.05) + ",";
    row += pick(genders) + ",";
    row += pick(countries) + ",";
    row += pick(campuses) + ",";
    row += (chance(0.08) ? "" : real(0, 150000, 0)) + ",";
    row += std::to_string(uniform(0, 4)) + ",";
    row += real(0, 3000, 1) + ",";
    row += pick(housing) + ",";
    row += truth(0.15) + ",";
    row += (chance(0.03) ? "" : truth(0.2)) + ",";
    row += truth(0.1) + ",";
    row += pick(majors) + ",";
    // Drawn independently of the major from the same eight names, so a minor is present and equal
    // to the major in about 0.6 / 8 = 7.5 % of the rows. That gives "Minor == Major" something to
    // select.
    row += (chance(0.4) ? "" : pick(majors)) + ",";
    row += real(60, 100, 1) + ",";
    row += truth(0.12) + ",";
    row += pick(statuses) + ",";
    row += std::to_string(uniform(2015, 2024)) + ",";
    row += pick(regions) + "\n";
    csv += row;
  }
  return csv;
}

// Builds the text on the first call and hands out the same string afterwards. Benchmarks take the
// reference before their timed loop, so the building is not measured.
const std::string& students_csv() {
  static const std::string csv = make_students_csv();
  return csv;
}

// Parsed once on first use and then shared by the evaluation benchmarks, which only read it. A run
// filtered down to the parsing benchmark never builds this table.
const bursary::Table& students() {
  static const bursary::Table table = bursary::parse_table(students_csv(), "students.csv");
  return table;
}

// What award and basic-amount policy rows typically select by.
const std::vector<std::string>& typical_expressions() {
  // Holds 100 entries, and BM_evaluate_one picks them by position from 0 to 99. Inserting one in
  // the middle shifts the numbers in the later benchmarks' names, so results are then best matched
  // by label.
  static const std::vector<std::string> expressions = {
      "GPA > 3.5",
      "GPA >= 3 and Year == 1",
      "Faculty == 'Arts'",
      "Faculty == 'Science' & GPA > 3.7",
      "Faculty in ['Law', 'Business']",
      "Faculty not in ['Medicine']",
      "Resident",
      "not Resident",
      "Resident and `First Generation`",
      "Indigenous | `First Generation`",
      "Athlete == True",
      "Athlete != True and GPA > 2",
      "`Part Time` == False",
      "`Adjusted Excess` < 0",
      "`Adjusted Excess` < -5000",
      "`Adjusted Excess` < -10000 and GPA > 3",
      "`Adjusted Excess` >= 0",
      "-15000 < `Adjusted Excess` <= -5000",
      "Income < 40000",
      "Income < 60000 and Dependents >= 2",
      "Income / (Dependents + 1) < 20000",
      "Credits >= 90",
      "Credits // 30 + 1 == Year",
      "Year in [3, 4]",
      "Year == 1 or `Entrance Average` > 95",
      "`Entrance Average` >= 90",
      "`Entrance Average` >= 85 and Faculty == 'Engineering'",
      "Age >= 25",
      "Age < 21 and Resident",
      "Gender == 'F' and Faculty == 'Engineering'",
      "Gender != 'M'",
      "Country == 'Canada'",
      "Country != 'Canada' and not Resident",
      "Country in ['Kenya', 'India', 'Brazil', 'Mexico']",
      "Campus == 'North'",
      "Campus == 'Downtown' & Housing == 'Rental'",
      "Distance > 500",
      "Distance > 1000 and Housing == 'Residence'",
      "Housing in ['Rental', 'Residence']",
      "`Scholarship Held`",
      "not `Scholarship Held` and GPA > 3.5",
      "Honours and GPA >= 3.8",
      "Major == 'Physics'",
      "Major == 'Music' or Minor == 'Music'",
      "Minor == 'History'",
      "Minor != 'History'",
      "Minor in ['Economics', 'Chemistry']",
      "Transfer",
      "Transfer and Credits < 30",
      "Status == 'Active'",
      "Status != 'Probation' and GPA >= 2",
      "Cohort >= 2022",
      "Cohort == 2020 or Cohort == 2021",
      "Region == 'Atlantic'",
      "Region in ['Prairies', 'Atlantic'] and Resident",
      "Program == 'PhD'",
      "Program in ['MA', 'MSc', 'PhD']",
      "Program in ['BA', 'BSc'] and Year == 4",
      "`Student ID` % 2 == 0",
      "`Student ID` < 150000",
      "Name == 'Student 42'",
      "GPA * Credits > 300",
      "GPA ** 2 > 12",
      "-`Adjusted Excess` > Income * 0.1",
      "`Adjusted Excess` + Income < 50000",
      "(GPA > 3 or Honours) and `Adjusted Excess` < 0",
      "GPA > 3 & Faculty == 'Arts' | GPA > 3.8 & Faculty == 'Science'",
      "not (Faculty == 'Law' or Faculty == 'Medicine')",
      "Athlete == True and GPA >= 2.5",
      "`Part Time` != True and Credits > 60",
      "Year >= 2 and Year <= 4 and GPA > 3.2",
      "2 <= Year <= 4",
      "0 < Dependents < 3",
      "Dependents == 0 and Age > 30",
      "Income == Income",
      "Income != Income",
      "GPA not in [4.0, 4.3]",
      "Age in [18, 19, 20]",
      "Gender == 'X' or `First Generation`",
      "Faculty == 'Business' and Campus == 'Downtown' and Year == 1",
      "Faculty == 'Medicine' and Indigenous",
      "`Entrance Average` - GPA * 10 > 55",
      "Distance / 100 >= Age",
      "Credits % 30 == 0",
      "Resident == False and Country == 'Canada'",
      "Housing == 'Family' and Distance < 50",
      "Housing == 'Own' or Age > 35",
      "Status == 'Leave'",
      "Status in ['Active'] and `Adjusted Excess` < -1000",
      "Major == 'Nursing' and Faculty == 'Medicine'",
      "Minor == Major",
      "Campus != 'South' and Region != 'Overseas'",
      "Cohort < 2018 and Credits < 120",
      "GPA >= 3.9 | `Entrance Average` >= 99",
      "Honours or `Scholarship Held` or Transfer",
      "not Honours and not Transfer",
      "`Adjusted Excess` < 0 and Income < 30000 and Dependents > 1",
      "Year == 5 and GPA < 2",
      "Faculty == 'Arts' and Major in ['History', 'Music']",
      "True",
  };
  return expressions;
}

void BM_parse_table(benchmark::State& state) {
  const std::string& csv = students_csv();
  for (auto _ : state) {
    // The table is local to the iteration, so the time includes destroying it as well as parsing.
    bursary::Table table = bursary::parse_table(csv, "students.csv");
    benchmark::DoNotOptimize(table);
  }
  // Iterations times the text's size gives the total bytes parsed, which the library turns into
  // bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_parse_table)->Unit(benchmark::kMillisecond);

// All typical expressions one after the other; items per second are expressions per second.
void BM_evaluate_typical_expressions(benchmark::State& state) {
  // Fetched before the loop so that a first call, which generates and parses the whole file, stays
  // out of the timing.
  const bursary::Table& table = students();
  const auto& expressions = typical_expressions();
  std::size_t selected = 0;
  for (auto _ : state) {
    for (const std::string& expression : expressions) {
      // The expression goes in as text each time, so whatever the call does with that text is part
      // of the measured cost, along with the evaluation over the rows.
      const auto flags = bursary::evaluate_selection(expression, table);
      // Reads the first student's flag, which needs at least one row. Together with the
      // DoNotOptimize calls it keeps the results in use, so the work cannot be dropped.
      selected += flags[0];
      benchmark::DoNotOptimize(flags.data());
    }
  }
  benchmark::DoNotOptimize(selected);
  // One item is one expression evaluated over all students, not one student.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(expressions.size()));
  state.counters["expressions"] = static_cast<double>(expressions.size());
  state.counters["students"] = static_cast<double>(table.row_count());
}
BENCHMARK(BM_evaluate_typical_expressions)->Unit(benchmark::kMillisecond);

// One expression at a time, to spot a slow operator.
void BM_evaluate_one(benchmark::State& state) {
  const bursary::Table& table = students();
  // The benchmark's argument is used as an unchecked index, so the range registered below must
  // stay within the list.
  const std::string& expression = typical_expressions()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    const auto flags = bursary::evaluate_selection(expression, table);
    benchmark::DoNotOptimize(flags.data());
  }
  // The benchmark's name carries only the index, so the label shows which expression it was: index
  // 99 is labelled "True".
  state.SetLabel(expression);
}
// DenseRange includes both ends, so this registers 100 benchmarks. It has to be changed together
// with the length of typical_expressions: a shorter list would be read past its end, and entries
// added beyond 99 would not be timed.
BENCHMARK(BM_evaluate_one)->DenseRange(0, 99, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
