#pragma once

// The two charts of the Summary: each award's money handed out and left, and the students by how
// far they ended from their targets. Figures as the window writes them (gui/figures.h).

#include <QString>
#include <cstddef>
#include <vector>

#include "report/explain.h"

class QChart;

namespace bursary {

/// The awards the bar chart shows as bars of their own; the rest are summed as "others".
inline constexpr std::size_t charted_awards = 20;

/// One bar of the award chart, from the bottom up.
struct AwardBar {
  QString name;       // shown on the axis, shortened with "…" when long
  QString full_name;  // the tooltip's; for "others", how many awards it sums
  double handed_out = 0;
  double left = 0;  // the remainder, 0 when negative
};

/// The bars of the award chart: the 20 largest awards by available money, the largest at the
/// top, with one bar "others" at the bottom that sums the rest (when there are more).
std::vector<AwardBar> award_bars(const std::vector<AwardExplanation>& awards);

/// One bin of the histogram, from the bottom up.
struct DistanceBin {
  QString label;  // "-1,000 to -500", "at target", "0 to 500"
  std::size_t students = 0;
};

/// The histogram's bins: equal widths with round edges (1, 2 or 5 times a power of ten, at least
/// 1), at most about five on each side, the farthest below at the bottom; the students at their
/// targets in a bin of their own between. Students whose difference is not a number are left out.
std::vector<DistanceBin> distance_bins(const std::vector<StudentExplanation>& students);

/// The smallest step of 1, 2 or 5 times a power of ten that is at least `at_least`.
double round_step(double at_least);

/// The chart of award_bars, as stacked horizontal bars "Handed out" and "Left", whose tooltips
/// give each award's full name and figures.
QChart* award_chart(const std::vector<AwardExplanation>& awards);

/// The chart of distance_bins, as horizontal bars.
QChart* distance_chart(const std::vector<StudentExplanation>& students);

/// The height a chart of `bars` bars needs so that every bar's label shows.
int chart_height_for(std::size_t bars);

}  // namespace bursary
