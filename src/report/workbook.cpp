/*
 * Writes an Excel workbook from whichever of the explanations, the result tables and the
 * comparison are given. A plan lists the sheets in order, each with its columns and a function
 * that fills it; write_workbook makes a Sheet for each entry and hands it to that function, which
 * writes the rows from top to bottom and closes with finish. The sheet names alone come from the
 * same plan, so the two cannot disagree. The filling functions address columns by number, so a
 * column added or moved in the plan needs the same change there. Rows must not be revisited,
 * because the library drops each one from memory once a later row begins.
 */
#include "report/workbook.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/errors.h"
#include "io/csv_writer.h"

namespace bursary {
namespace {

// How a column's cells are written.
enum class Kind { text, money, count, truth };

struct ColumnSpec {
  std::string name;
  Kind kind;
};

// A spreadsheet cell holds at most this many characters.
constexpr std::size_t longest_text = 32767;
// Column widths are taken from the header and this many rows, within these bounds (characters).
constexpr lxw_row_t rows_measured = 500;
constexpr double narrowest = 8, widest = 60;

// The formats every sheet shares.
struct Formats {
  // Both formats belong to the workbook and are freed when it closes, so copies of this structure
  // hold plain pointers and release nothing.
  lxw_format* header;
  lxw_format* money;
};

// One sheet: a header row, then rows written in order, each cell by its column's kind.
class Sheet {
 public:
  // Adds the worksheet to the book at once, so sheets appear in the order they are constructed.
  // The header takes row 0 and must be written here, before any data row.
  Sheet(lxw_workbook* book, const Formats& formats, const std::string& name,
        std::vector<ColumnSpec> columns)
      : sheet_(workbook_add_worksheet(book, name.c_str())),
        formats_(formats),
        columns_(std::move(columns)),
        widths_(columns_.size(), narrowest) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      text(0, c, columns_[c].name, formats_.header);
      // A header sets the least width of its column: "Basic Amount" has 12 characters and asks for
      // 15. Columns of counts and truth values are sized by this alone, as their cells are not
      // measured.
      widths_[c] = std::max(widths_[c], static_cast<double>(columns_[c].name.size()) + 3);
    }
  }

  // Writes text as a text cell (never a formula, whatever its first character).
  void text(lxw_row_t row, std::size_t column, std::string_view value,
            lxw_format* format = nullptr) {
    // Nothing is written for empty text, which leaves the cell truly blank.
    if (value.empty()) return;
    // The library refuses a longer string, which would leave the cell empty, so the text is cut to
    // the limit first.
    std::string cell(value.substr(0, longest_text));
    worksheet_write_string(sheet_, row, col(column), cell.c_str(), format);
    measure(row, column, static_cast<double>(cell.size()));
  }

  void money(lxw_row_t row, std::size_t column, double value) {
    if (!std::isfinite(value)) return;  // a blank cell, as the CSV files have an empty field
    worksheet_write_number(sheet_, row, col(column), value, formats_.money);
    if (row <= rows_measured) {
      // The width is estimated from the plain digits, with a third more for what the number format
      // adds. For 1234.5 the text is 1234.50, 7 characters, which gives 7 * 4 / 3 + 1, about 10.3,
      // and measure adds one more. The sign is left out of the count. A number too long for the
      // buffer is cut short, but by then the width is past the upper bound anyway.
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.2f", std::fabs(value));
      measure(row, column, static_cast<double>(std::strlen(digits)) * 4 / 3 + 1);
    }
  }

  // Takes a double because the library stores numbers as such; whole numbers stay exact up to 2 to
  // the power 53.
  void count(lxw_row_t row, std::size_t column, double value) {
    worksheet_write_number(sheet_, row, col(column), value, nullptr);
  }

  void truth(lxw_row_t row, std::size_t column, bool value) {
    worksheet_write_boolean(sheet_, row, col(column), value ? 1 : 0, nullptr);
  }

  // Freezes the header, sizes the columns, puts a filter on the table of `rows` data rows and
  // sets up printing.
  void finish(lxw_row_t rows) {
    worksheet_freeze_panes(sheet_, 1, 0);
    // Printed across, as wide as one page, with the header on every page.
    worksheet_set_landscape(sheet_);
    // One page wide and, by the 0, as many pages tall as the rows need.
    worksheet_fit_to_pages(sheet_, 1, 0);
    worksheet_repeat_rows(sheet_, 0, 0);
    // Without columns there is no last column to name, and 0 - 1 would wrap round to a huge index.
    if (!columns_.empty()) worksheet_autofilter(sheet_, 0, 0, rows, col(columns_.size() - 1));
    for (std::size_t c = 0; c < columns_.size(); ++c)
      worksheet_set_column(sheet_, col(c), col(c), std::min(widths_[c], widest), nullptr);
  }

  const std::vector<ColumnSpec>& columns() const { return columns_; }

 private:
  static lxw_col_t col(std::size_t c) { return static_cast<lxw_col_t>(c); }
  // The column must be one of those given to the constructor, as widths_ is indexed without a
  // check. Row 0 is the header, so the limit takes in the header and the first 500 data rows.
  void measure(lxw_row_t row, std::size_t column, double width) {
    if (row <= rows_measured) widths_[column] = std::max(widths_[column], width + 1);
  }

  lxw_worksheet* sheet_;
  Formats formats_;
  // Must stay declared before widths_, whose initialiser takes its length from this member after
  // the argument has been moved from.
  std::vector<ColumnSpec> columns_;
  std::vector<double> widths_;
};

// Data starts below the header: item 0 goes to row 1.
lxw_row_t row_of(std::size_t i) { return static_cast<lxw_row_t>(i + 1); }

// Joins the names with "; " in the order held, as in "First; Second". Each index must point into
// the list of awards; a student holding none gives empty text and so a blank cell.
std::string held_text(const Explanations& explanations, const StudentExplanation& student) {
  std::string text;
  for (const std::size_t c : student.awards_held)
    text += (text.empty() ? "" : "; ") + explanations.awards[c].name;
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "; ") + name;
  return text;
}

void students_sheet(Sheet sheet, const WorkbookContent& content) {
  const Explanations& explanations = *content.explanations;
  for (std::size_t i = 0; i < explanations.students.size(); ++i) {
    const StudentExplanation& s = explanations.students[i];
    const lxw_row_t row = row_of(i);
    // The identifiers come from a separate list, matched by position; a student beyond its end
    // keeps the row but has a blank identifier.
    if (i < content.student_ids.size()) sheet.text(row, 0, content.student_ids[i]);
    // The order here is that of columns 1 to 5 in the plan, from "Basic Amount" to "Difference".
    const double figures[] = {s.basic_amount, s.floor, s.target, s.received, s.difference};
    for (std::size_t f = 0; f < std::size(figures); ++f) sheet.money(row, f + 1, figures[f]);
    sheet.text(row, 6, standing_text(s.standing));
    sheet.text(row, 7, held_text(explanations, s));
    sheet.text(row, 8, reason_text(s.reason));
    // An index outside the list stands for a student with no group to show, and the last three
    // columns stay blank.
    if (s.group < explanations.groups.size()) {
      const GroupFloorExplanation& group = explanations.groups[s.group];
      // Groups are numbered from 0 in the data and from 1 on the sheet.
      sheet.count(row, 9, static_cast<double>(group.group + 1));
      sheet.money(row, 10, group.basic_amount);
      sheet.text(row, 11, group.reason);
    }
  }
  sheet.finish(static_cast<lxw_row_t>(explanations.students.size()));
}

// One row for each award, in the order of the explanations. Amounts that are not finite, such as
// an infinite cap, come out as blank cells through money.
void awards_sheet(Sheet sheet, const Explanations& explanations) {
  for (std::size_t a = 0; a < explanations.awards.size(); ++a) {
    const AwardExplanation& award = explanations.awards[a];
    const lxw_row_t row = row_of(a);
    sheet.text(row, 0, award.name);
    sheet.text(row, 1, award.is_discrete ? "discrete" : "pool");
    sheet.money(row, 2, award.total);
    sheet.money(row, 3, award.holdback);
    sheet.money(row, 4, award.available);
    sheet.count(row, 5, static_cast<double>(award.portions));
    sheet.money(row, 6, award.portion_size);
    sheet.money(row, 7, award.cap);
    sheet.count(row, 8, static_cast<double>(award.eligible));
    sheet.count(row, 9, static_cast<double>(award.recipients));
    sheet.money(row, 10, award.handed_out);
    sheet.money(row, 11, award.remainder);
    sheet.text(row, 12, reason_text(award.reason));
  }
  sheet.finish(static_cast<lxw_row_t>(explanations.awards.size()));
}

// The identifier takes column 0, so entry c of the names lands in column c + 1; the functions that
// fill these sheets add that 1 themselves.
std::vector<ColumnSpec> id_and(const std::string& id_column, const std::vector<std::string>& names,
                               Kind kind) {
  std::vector<ColumnSpec> columns{{id_column, Kind::text}};
  for (const std::string& name : names) columns.push_back({name, kind});
  return columns;
}

void results_sheet(Sheet sheet, const WorkbookContent& content) {
  const ResultTables& tables = *content.tables;
  // The first result column decides the number of rows, and the others must be at least as long,
  // since each is read at the same index. Without result columns, one row is written for each
  // identifier.
  const std::size_t n =
      tables.result_columns.empty() ? content.student_ids.size() : tables.result_columns[0].size();
  // The award columns come before the three summary columns.
  const std::size_t awards =
      tables.result_columns.size() - std::min<std::size_t>(3, tables.result_columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    const lxw_row_t row = row_of(i);
    if (i < content.student_ids.size()) sheet.text(row, 0, content.student_ids[i]);
    for (std::size_t c = 0; c < tables.result_columns.size(); ++c) {
      const double amount = tables.result_columns[c][i];
      // An award the student receives nothing from is an empty cell, so that what each student
      // receives stands out (and a large sheet stays quick to write and to open).
      if (amount != 0 || c >= awards) sheet.money(row, c + 1, amount);
    }
  }
  sheet.finish(static_cast<lxw_row_t>(n));
}

void remainder_sheet(Sheet sheet, const ResultTables& tables) {
  // The whole table is a single row, row 1, with one amount under each award's name. There must be
  // no more amounts than names, because the columns were made from the names.
  for (std::size_t c = 0; c < tables.remainder.size(); ++c) sheet.money(1, c, tables.remainder[c]);
  sheet.finish(tables.remainder.empty() ? 0 : 1);
}

void eligibilities_sheet(Sheet sheet, const WorkbookContent& content) {
  const ResultTables& tables = *content.tables;
  // The identifiers decide the number of rows here; a shorter eligibility column is read as not
  // eligible from its end on.
  const std::size_t n = content.student_ids.size();
  for (std::size_t i = 0; i < n; ++i) {
    const lxw_row_t row = row_of(i);
    sheet.text(row, 0, content.student_ids[i]);
    // TRUE where the student is eligible; empty where not, as in the Results sheet.
    for (std::size_t c = 0; c < tables.eligibility.size(); ++c)
      if (i < tables.eligibility[c].size() && tables.eligibility[c][i])
        sheet.truth(row, c + 1, true);
  }
  sheet.finish(static_cast<lxw_row_t>(n));
}

// One row for each student in the comparison, with its own identifiers and not those of the
// workbook's content.
void changes_sheet(Sheet sheet, const Comparison& comparison) {
  for (std::size_t i = 0; i < comparison.students.size(); ++i) {
    const StudentComparison& s = comparison.students[i];
    const lxw_row_t row = row_of(i);
    sheet.text(row, 0, s.id);
    sheet.money(row, 1, s.before);
    sheet.money(row, 2, s.after);
    // Worked out here and not stored: 1000 before and 1250 after give 250, and a loss is negative.
    // If either side is not finite, neither is the difference, and the cell stays blank.
    sheet.money(row, 3, s.after - s.before);
    sheet.text(row, 4, change_word(s.change));
    sheet.text(row, 5, joined(s.gained));
    sheet.text(row, 6, joined(s.lost));
    // Unlike on the Eligibilities sheet, FALSE is written out too, so both answers can be picked
    // in the filter.
    sheet.truth(row, 7, s.below_target_after);
    sheet.truth(row, 8, s.below_floor_after);
  }
  sheet.finish(static_cast<lxw_row_t>(comparison.students.size()));
}

void award_changes_sheet(Sheet sheet, const Comparison& comparison) {
  for (std::size_t a = 0; a < comparison.awards.size(); ++a) {
    const AwardComparison& award = comparison.awards[a];
    const lxw_row_t row = row_of(a);
    sheet.text(row, 0, award.name);
    sheet.money(row, 1, award.before);
    sheet.money(row, 2, award.after);
    // The same sign as for students: positive when the award hands out more than before.
    sheet.money(row, 3, award.after - award.before);
    sheet.money(row, 4, award.remainder_before);
    sheet.money(row, 5, award.remainder_after);
  }
  sheet.finish(static_cast<lxw_row_t>(comparison.awards.size()));
}

// Each sheet of a workbook: its name, its columns and how its rows are written.
struct SheetPlan {
  std::string name;
  std::vector<ColumnSpec> columns;
  // Takes the Sheet by value and so has it to itself; it must call finish before returning.
  std::function<void(Sheet)> fill;
};

// The order of the blocks is the order of the sheets in the file, and a null pointer in the
// content leaves out its whole block. The functions refer to the content instead of copying it, so
// the content must outlive the returned list.
std::vector<SheetPlan> plan(const WorkbookContent& content) {
  std::vector<SheetPlan> sheets;
  if (content.explanations != nullptr) {
    sheets.push_back({"Students",
                      {{content.id_column, Kind::text},
                       {"Basic Amount", Kind::money},
                       {"Group Floor", Kind::money},
                       {"Target", Kind::money},
                       {"Received", Kind::money},
                       {"Difference", Kind::money},
                       {"Standing", Kind::text},
                       {"Awards Held", Kind::text},
                       {"Reason", Kind::text},
                       {"Group", Kind::count},
                       {"Group Basic Amount", Kind::money},
                       {"Floor Reason", Kind::text}},
                      [&](Sheet sheet) { students_sheet(std::move(sheet), content); }});
    sheets.push_back({"Awards",
                      {{"Award", Kind::text},
                       {"Kind", Kind::text},
                       {"Total", Kind::money},
                       {"Holdback", Kind::money},
                       {"Available", Kind::money},
                       {"Portions", Kind::count},
                       {"Portion Size", Kind::money},
                       {"Cap", Kind::money},
                       {"Eligible", Kind::count},
                       {"Recipients", Kind::count},
                       {"Handed Out", Kind::money},
                       {"Remainder", Kind::money},
                       {"Reason", Kind::text}},
                      [&](Sheet sheet) { awards_sheet(std::move(sheet), *content.explanations); }});
  }
  if (content.tables != nullptr) {
    const ResultTables& tables = *content.tables;
    sheets.push_back({"Results", id_and(content.id_column, tables.result_names, Kind::money),
                      [&](Sheet sheet) { results_sheet(std::move(sheet), content); }});
    // No identifier column here, so amount c goes to column c without the shift of the
    // neighbouring sheets.
    std::vector<ColumnSpec> remainder;
    for (const std::string& name : tables.remainder_names) remainder.push_back({name, Kind::money});
    sheets.push_back(
        {"Remainder", remainder, [&](Sheet sheet) { remainder_sheet(std::move(sheet), tables); }});
    sheets.push_back({"Eligibilities",
                      id_and(content.id_column, tables.eligibility_names, Kind::truth),
                      [&](Sheet sheet) { eligibilities_sheet(std::move(sheet), content); }});
  }
  if (content.comparison != nullptr) {
    const Comparison& comparison = *content.comparison;
    sheets.push_back({"Changes",
                      {{comparison.id_column, Kind::text},
                       {"Before", Kind::money},
                       {"After", Kind::money},
                       {"Change", Kind::money},
                       {"Status", Kind::text},
                       {"Gained", Kind::text},
                       {"Lost", Kind::text},
                       {"Below Target", Kind::truth},
                       {"Below Floor", Kind::truth}},
                      [&](Sheet sheet) { changes_sheet(std::move(sheet), comparison); }});
    sheets.push_back({"Award Changes",
                      {{"Award", Kind::text},
                       {"Before", Kind::money},
                       {"After", Kind::money},
                       {"Change", Kind::money},
                       {"Remainder Before", Kind::money},
                       {"Remainder After", Kind::money}},
                      [&](Sheet sheet) { award_changes_sheet(std::move(sheet), comparison); }});
  }
  return sheets;
}

}  // namespace

// Builds the plan but runs none of its functions, so no file is touched and no row is written.
std::vector<std::string> workbook_sheets(const WorkbookContent& content) {
  std::vector<std::string> names;
  for (const SheetPlan& sheet : plan(content)) names.push_back(sheet.name);
  return names;
}

void write_workbook(const WorkbookContent& content, const std::string& path) {
  namespace fs = std::filesystem;
  // Written beside the file and renamed over it, so that a failure leaves an earlier file whole.
  const fs::path target(path);
  // For report.xlsx and process 4321 this gives .report.xlsx.4321.part. The same folder keeps the
  // rename within one file system, where it replaces the target in one step, and the process
  // number keeps two programs writing the same workbook apart.
  const fs::path partial = target.parent_path() / ("." + target.filename().string() + "." +
                                                   std::to_string(::getpid()) + ".part");
  // Rows go out in order, so the library keeps only one row in memory at a time.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(partial.c_str(), &options);
  if (book == nullptr) throw WriteError("Cannot write the workbook \"" + path + "\"");
  Formats formats{workbook_add_format(book), workbook_add_format(book)};
  format_set_bold(formats.header);
  format_set_num_format(formats.money, money_format);
  // Each sheet is filled and finished before the next one is created. The columns are moved out of
  // the plan, which is not used again.
  for (SheetPlan& sheet : plan(content))
    sheet.fill(Sheet(book, formats, sheet.name, std::move(sheet.columns)));
  // The library puts the file together here, so most write errors only show now. It also frees the
  // book with its sheets and formats; none of them may be used afterwards.
  const lxw_error closed = workbook_close(book);
  std::error_code error;
  if (closed != LXW_NO_ERROR) {
    // The outcome of the removal is ignored, so that the error reported is the one that stopped
    // the writing.
    fs::remove(partial, error);
    throw WriteError("Cannot write the workbook \"" + path + "\": " + lxw_strerror(closed));
  }
  fs::rename(partial, target, error);
  if (error) {
    // A separate code, because the removal would overwrite the reason for the failed rename before
    // it is put in the message.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw WriteError("Cannot write the workbook \"" + path + "\": " + error.message());
  }
}

}  // namespace bursary
