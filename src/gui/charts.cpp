#include "gui/charts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QSet>
#include <QStringList>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "gui/figures.h"

namespace bursary {
namespace {

// Longer names are cut with "…"; the tooltip has them whole.
constexpr int longest_shown_name = 24;
// Bins on each side of the target, about.
constexpr int bins_per_side = 5;

// A long name keeps its start and its end ("Engineering Ent…ance Award 12"), where awards of one
// family differ.
QString shortened(const QString& name) {
  if (name.size() <= longest_shown_name) return name;
  constexpr int end = 9;
  return name.left(longest_shown_name - 1 - end) + QChar(0x2026) + name.right(end);
}

// A value axis whose labels are written as the window writes figures (grouped digits), which a
// printf-style label format cannot do: a category axis with labels at round values.
QCategoryAxis* figure_axis(double largest, bool money) {
  const double step = round_step(std::max(largest, 1.0) / 4);
  const double top = std::ceil(std::max(largest, 1.0) / step) * step;
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setStartValue(0);
  for (double at = 0; at <= top + step / 2; at += step)
    axis->append(money ? whole_text(at) : count_text(std::llround(at)), at);
  axis->setRange(0, top);
  return axis;
}

// Hovering a bar shows its tooltip, one per category from the bottom up.
void show_tooltips(QAbstractBarSeries* series, std::vector<QString> tips) {
  QObject::connect(series, &QAbstractBarSeries::hovered, series,
                   [tips = std::move(tips)](bool status, int index, QBarSet*) {
                     if (!status || index < 0 || index >= static_cast<int>(tips.size())) {
                       QToolTip::hideText();
                       return;
                     }
                     QToolTip::showText(QCursor::pos(), tips[static_cast<std::size_t>(index)]);
                   });
}

void use_small_labels(QChart* chart, QBarCategoryAxis* categories) {
  QFont font = categories->labelsFont();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.9));
  categories->setLabelsFont(font);
  // Our own shortening keeps names apart; Qt's would cut every name to "..." as soon as a
  // category is a little lower than a label, which chart_height_for keeps from happening.
  categories->setTruncateLabels(false);
  chart->legend()->setAlignment(Qt::AlignBottom);
  // Room on the right for the last label of the value axis, centred on the axis' end.
  chart->setMargins(QMargins(4, 4, 20, 4));
}

}  // namespace

double round_step(double at_least) {
  if (!(at_least > 1)) return 1;
  double power = std::pow(10.0, std::floor(std::log10(at_least)));
  for (;;) {
    for (const double factor : {1.0, 2.0, 5.0})
      if (factor * power >= at_least * (1 - 1e-12)) return factor * power;
    power *= 10;
  }
}

int chart_height_for(std::size_t bars) {
  const int line = QFontMetrics(QFont()).height();
  // Title, legend and the value axis, then one line for each bar's label.
  return 4 * line + 40 + static_cast<int>(bars) * (line + 8);
}

std::vector<AwardBar> award_bars(const std::vector<AwardExplanation>& awards) {
  std::vector<std::size_t> order(awards.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The largest first; equal amounts keep the order of the award table.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return awards[a].available > awards[b].available;
  });
  std::vector<AwardBar> bars;
  if (order.size() > charted_awards) {
    AwardBar others;
    const std::size_t rest = order.size() - charted_awards;
    others.name = QStringLiteral("others");
    others.full_name = QStringLiteral("%1 other awards").arg(count_text(rest));
    for (std::size_t i = charted_awards; i < order.size(); ++i) {
      others.handed_out += awards[order[i]].handed_out;
      others.left += std::max(0.0, awards[order[i]].remainder);
    }
    bars.push_back(others);
    order.resize(charted_awards);
  }
  QSet<QString> shown;
  for (const AwardBar& bar : bars) shown.insert(bar.name);
  for (auto a = order.rbegin(); a != order.rend(); ++a) {
    const AwardExplanation& award = awards[*a];
    const QString name = QString::fromStdString(award.name);
    // A category axis merges equal labels, so each shortened name is made unique by zero-width
    // spaces, which show nothing.
    QString label = shortened(name);
    while (shown.contains(label)) label += QChar(0x200B);
    shown.insert(label);
    bars.push_back({label, name, award.handed_out, std::max(0.0, award.remainder)});
  }
  return bars;
}

std::vector<DistanceBin> distance_bins(const std::vector<StudentExplanation>& students) {
  std::size_t at_target = 0;
  double farthest = 0;
  for (const StudentExplanation& s : students) {
    if (s.standing == Standing::at_target)
      ++at_target;
    else if (!std::isnan(s.difference))
      farthest = std::max(farthest, std::fabs(s.difference));
  }
  const double step = round_step(farthest / bins_per_side);
  // Bin k on a side holds the differences with k - 1 < |difference| / step <= k.
  auto bin_of = [step](double difference) {
    return std::max<std::size_t>(1,
                                 static_cast<std::size_t>(std::ceil(std::fabs(difference) / step)));
  };
  std::vector<std::size_t> below, above;
  for (const StudentExplanation& s : students) {
    if (s.standing == Standing::at_target || std::isnan(s.difference)) continue;
    std::vector<std::size_t>& side = s.difference < 0 ? below : above;
    const std::size_t k = bin_of(s.difference);
    if (side.size() < k) side.resize(k, 0);
    ++side[k - 1];
  }
  std::vector<DistanceBin> bins;
  for (std::size_t k = below.size(); k >= 1; --k)
    bins.push_back({whole_text(-step * static_cast<double>(k)) + QStringLiteral(" to ") +
                        whole_text(-step * static_cast<double>(k - 1)),
                    below[k - 1]});
  bins.push_back({QStringLiteral("at target"), at_target});
  for (std::size_t k = 1; k <= above.size(); ++k)
    bins.push_back({whole_text(step * static_cast<double>(k - 1)) + QStringLiteral(" to ") +
                        whole_text(step * static_cast<double>(k)),
                    above[k - 1]});
  return bins;
}

QChart* award_chart(const std::vector<AwardExplanation>& awards) {
  const std::vector<AwardBar> bars = award_bars(awards);
  auto* handed_out = new QBarSet(QStringLiteral("Handed out"));
  auto* left = new QBarSet(QStringLiteral("Left"));
  QStringList names;
  double largest = 0;
  for (const AwardBar& bar : bars) {
    *handed_out << bar.handed_out;
    *left << bar.left;
    names << bar.name;
    if (bar.name != QLatin1String("others")) largest = std::max(largest, bar.handed_out + bar.left);
  }
  // The scale is the awards' own: the sum of many others would squeeze them to slivers. A sum
  // beyond the scale runs off the edge and says its amount.
  if (awards.size() > charted_awards) {
    const AwardBar& others = bars.front();
    if (largest == 0 || others.handed_out + others.left > largest)
      names[0] = QStringLiteral("others: ") + whole_text(others.handed_out + others.left);
    largest = std::max(largest, std::min(others.handed_out + others.left, 1.0));
  }
  auto* series = new QHorizontalStackedBarSeries;
  series->append(handed_out);
  series->append(left);
  std::vector<QString> tips;
  for (const AwardBar& bar : bars)
    tips.push_back(bar.full_name + QStringLiteral("\nHanded out ") + money_figure(bar.handed_out) +
                   QStringLiteral("\nLeft ") + money_figure(bar.left));
  show_tooltips(series, std::move(tips));

  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(awards.size() > charted_awards
                      ? QStringLiteral("Money handed out and left: the %1 largest of %2 awards")
                            .arg(count_text(charted_awards), count_text(awards.size()))
                      : QStringLiteral("Money handed out and left per award"));
  auto* categories = new QBarCategoryAxis;
  categories->append(names);
  chart->addAxis(categories, Qt::AlignLeft);
  series->attachAxis(categories);
  QCategoryAxis* amounts = figure_axis(largest, true);
  chart->addAxis(amounts, Qt::AlignBottom);
  series->attachAxis(amounts);
  use_small_labels(chart, categories);
  return chart;
}

QChart* distance_chart(const std::vector<StudentExplanation>& students) {
  const std::vector<DistanceBin> bins = distance_bins(students);
  auto* counts = new QBarSet(QStringLiteral("Students"));
  QStringList labels;
  double largest = 0;
  for (const DistanceBin& bin : bins) {
    *counts << static_cast<double>(bin.students);
    labels << bin.label;
    largest = std::max(largest, static_cast<double>(bin.students));
  }
  auto* series = new QHorizontalBarSeries;
  series->append(counts);
  series->setBarWidth(0.8);
  std::vector<QString> tips;
  for (const DistanceBin& bin : bins)
    tips.push_back(bin.label + QStringLiteral(": ") +
                   count_text(static_cast<long long>(bin.students), QStringLiteral("student"),
                              QStringLiteral("students")));
  show_tooltips(series, std::move(tips));

  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Students by distance from their targets"));
  auto* axis = new QBarCategoryAxis;
  axis->append(labels);
  axis->setTitleText(QStringLiteral("received minus target"));
  chart->addAxis(axis, Qt::AlignLeft);
  series->attachAxis(axis);
  QCategoryAxis* students_axis = figure_axis(largest, false);
  students_axis->setTitleText(QStringLiteral("students"));
  chart->addAxis(students_axis, Qt::AlignBottom);
  series->attachAxis(students_axis);
  use_small_labels(chart, axis);
  chart->legend()->hide();
  return chart;
}

}  // namespace bursary
