#pragma once

#include <QString>
#include <exception>
#include <string>

#include "app/run.h"

namespace bursary {

/// The progress line of a run: its phase, the seconds since Assign was pressed and, in a pass,
/// the solver's stage with the best solution, the proven bound and the gap once it has them,
/// e.g. "Main pass (2 of 2), 12.3 s: branch and cut; best solution 1,234.50, bound 1,200.00,
/// gap 2.79%"; while the run waits for a held output folder, "Waiting for another run into
/// "<folder>" to finish, 3.2 s". While cancelling, it starts with "Cancelling: ".
QString progress_text(const RunProgress& progress, double seconds, bool cancelling);

/// The informative text of the box that a run's result calls for: which file was not found or
/// lacks a column (with its path), a pass's solver status, or after "Done" the folder, the three
/// files and one line of figures. Empty when there is nothing to add.
QString informative_text(const RunResult& result, const QString& folder);

/// The one-line report of a failure that ended a run: its kind, its message and, in parentheses,
/// where it arose (file and row), as the standard error stream gets it (without the line break).
std::string failure_line(const std::exception& failure);

/// The text of the "Run failed" box: a short kind that says which file or step failed ("The award
/// policy has an error:"), then the message and, in parentheses, where it arose; no class names.
QString failure_box_text(const std::exception& failure);

/// The informative text of the "Run failed" box: for a failure of the input files, what to do.
QString failure_informative_text(const std::exception& failure);

}  // namespace bursary
