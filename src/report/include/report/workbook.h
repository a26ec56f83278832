#pragma once

// The workbook (.xlsx) of a run: its explanations and result files as formatted sheets.

#include <string>
#include <vector>

#include "report/compare.h"
#include "report/explain.h"
#include "report/result_tables.h"

namespace bursary {

/// What a workbook holds; each sheet whose source is missing is left out.
struct WorkbookContent {
  /// The student file's first column, which starts every per-student sheet.
  std::string id_column;
  std::vector<std::string> student_ids;
  const Explanations* explanations = nullptr;  // sheets "Students" and "Awards"
  const ResultTables* tables = nullptr;        // "Results", "Remainder", "Eligibilities"
  const Comparison* comparison = nullptr;      // "Changes" and "Award Changes"
};

/// The names of the sheets write_workbook writes for this content, in order.
std::vector<std::string> workbook_sheets(const WorkbookContent& content);

/// Writes the workbook at path, replacing a file of that name only once the whole workbook is
/// written: money in the number format money_format, header rows frozen, columns sized, a filter
/// on each table. Every text is written as a text cell, so that no cell is ever a formula. In
/// Results an award the student receives nothing from, and in Eligibilities an award the student
/// is not eligible for, is an empty cell.
/// Throws WriteError naming the path.
void write_workbook(const WorkbookContent& content, const std::string& path);

/// The number format of every amount: two decimals with thousands separators (the input files
/// name no currency, so none is shown).
inline constexpr char money_format[] = "#,##0.00";

}  // namespace bursary
