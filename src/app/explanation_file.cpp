#include "app/explanation_file.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "io/csv_writer.h"

namespace bursary {
namespace {

// Whether a cell reads as a number ("-5", "1e3"), which a spreadsheet shows and never runs.
bool is_number_text(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// A text cell that a spreadsheet would take for a formula (a leading "=", "+", "-", "@", tab or
// carriage return) gets a leading apostrophe, which shows it as text; numbers stay as they are.
std::string inert(std::string text) {
  if (text.empty() || is_number_text(text)) return text;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return "'" + text;
    default:
      return text;
  }
}

// The table of the explanation file; the amount columns it refers to live in `figures`.
struct ExplanationTable {
  std::vector<std::vector<double>> figures;
  CsvTable table;
};

// The nearest whole number of cents, as an amount; -0 becomes 0 and not a number stays so.
double to_cent(double value) {
  if (!std::isfinite(value)) return value;
  const double cents = std::round(value * 100) / 100;
  return cents == 0 ? 0.0 : cents;
}

ExplanationTable assemble(const RunExplanation& run) {
  const std::vector<StudentExplanation>& students = run.explanations.students;
  const std::size_t n = students.size();
  ExplanationTable out{std::vector<std::vector<double>>(5, std::vector<double>(n)), CsvTable(n, 1)};
  std::vector<std::string> standing(n), held(n), reason(n), group(n), group_basic(n),
      floor_reason(n);
  for (std::size_t i = 0; i < n; ++i) {
    const StudentExplanation& s = students[i];
    out.figures[0][i] = s.basic_amount;
    out.figures[1][i] = s.floor;
    out.figures[2][i] = s.target;
    out.figures[3][i] = s.received;
    out.figures[4][i] = s.difference;
    standing[i] = standing_text(s.standing);
    held[i] = inert(awards_held_text(run, i));
    reason[i] = reason_text(s.reason);
    // A student without a stated group (no basic-amount rows, no levelled floor) leaves these
    // cells empty.
    if (s.group < run.explanations.groups.size()) {
      const GroupFloorExplanation& g = run.explanations.groups[s.group];
      group[i] = std::to_string(g.group + 1);
      group_basic[i] = format_amount(g.basic_amount);
      floor_reason[i] = g.reason;
    }
  }
  if (run.cents) {
    // In whole cents the received amounts are whole cents, so is the difference: received less
    // target, rounded to the nearest cent. The target and the floor stay as computed, the
    // figures the standings are judged by.
    for (std::size_t i = 0; i < n; ++i) out.figures[4][i] = to_cent(out.figures[4][i]);
  }
  const std::vector<std::string> names = explanation_columns(run);
  std::vector<std::string> ids = run.student_ids;
  ids.resize(n);
  for (std::string& id : ids) id = inert(std::move(id));
  out.table.set_texts(names[0], std::move(ids));
  for (std::size_t f = 0; f < out.figures.size(); ++f)
    out.table.set_amounts(names[f + 1], out.figures[f]);
  out.table.set_texts(names[6], std::move(standing));
  out.table.set_texts(names[7], std::move(held));
  out.table.set_texts(names[8], std::move(reason));
  out.table.set_texts(names[9], std::move(group));
  out.table.set_texts(names[10], std::move(group_basic));
  out.table.set_texts(names[11], std::move(floor_reason));
  return out;
}

}  // namespace

RunExplanation with_student_ids(Explanations explanations, const Table& student_info) {
  RunExplanation run;
  run.explanations = std::move(explanations);
  if (student_info.column_count() == 0) return run;
  const Column& first = student_info.column_at(0);
  run.id_column = first.name();
  run.student_ids.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) run.student_ids.emplace_back(first.text(i));
  return run;
}

std::vector<std::string> explanation_columns(const RunExplanation& run) {
  std::vector<std::string> names = {
      run.id_column, "Basic Amount", "Group Floor", "Target", "Received",           "Difference",
      "Standing",    "Awards Held",  "Reason",      "Group",  "Group Basic Amount", "Floor Reason"};
  // The student file's own heading stays; an explanation heading of that name gives way, so that
  // the identification is never merged away.
  for (std::size_t k = 1; k < names.size(); ++k)
    if (names[k] == run.id_column) names[k] += " (explanation)";
  return names;
}

std::string awards_held_text(const RunExplanation& run, std::size_t student) {
  std::string text;
  for (const std::size_t c : run.explanations.students[student].awards_held) {
    if (!text.empty()) text += "; ";
    text += run.explanations.awards[c].name;
  }
  return text;
}

std::string explanation_text(const RunExplanation& run) { return assemble(run).table.text(); }

void print_explanations(const RunExplanation& run, const std::string& path) {
  assemble(run).table.write(path);
}

}  // namespace bursary
