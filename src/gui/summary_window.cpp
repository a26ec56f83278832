#include "gui/summary_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "gui/changes_view.h"

namespace bursary {
namespace {

// The largest awards the bar chart shows; the table holds them all.
constexpr std::size_t charted_awards = 20;
// Bins of the histogram on each side of the target.
constexpr int bins_per_side = 5;

QString figure(double value) {
  if (std::isnan(value)) return {};
  return QLocale::system().toString(value, 'f', 2);
}

QVariant number_cell(double value, int role) {
  if (role == Qt::DisplayRole) return figure(value);
  if (role == sort_role) return value;
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant count_cell(std::size_t value, int role) {
  if (role == Qt::DisplayRole) return QString::number(value);
  if (role == sort_role) return static_cast<double>(value);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant text_cell(const QString& text, int role) {
  // The tooltip shows a reason whole where the column cuts it short.
  if (role == Qt::DisplayRole || role == sort_role || role == Qt::ToolTipRole) return text;
  return {};
}

// Each reason's text once, rather than once per cell asked for.
template <typename Reason, std::size_t count>
const QString& reason_string(Reason reason) {
  static const std::array<QString, count> texts = [] {
    std::array<QString, count> out;
    for (std::size_t r = 0; r < count; ++r)
      out[r] = QString::fromUtf8(reason_text(static_cast<Reason>(r)));
    return out;
  }();
  return texts[static_cast<std::size_t>(reason)];
}

const QString& student_reason(StudentReason reason) {
  return reason_string<StudentReason, static_cast<std::size_t>(StudentReason::within_gap) + 1>(
      reason);
}

const QString& award_reason(AwardReason reason) {
  return reason_string<AwardReason, static_cast<std::size_t>(AwardReason::within_gap) + 1>(reason);
}

const QString& standing_string(Standing standing) {
  static const std::array<QString, 4> texts = {
      QString::fromUtf8(standing_text(Standing::at_target)),
      QString::fromUtf8(standing_text(Standing::below_target)),
      QString::fromUtf8(standing_text(Standing::above_target)),
      QString::fromUtf8(standing_text(Standing::at_floor))};
  return texts[static_cast<std::size_t>(standing)];
}

QVariant header(const QStringList& names, int section, Qt::Orientation orientation, int role) {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  return section >= 0 && section < names.size() ? QVariant(names[section]) : QVariant();
}

// A table over a model, sortable by clicking a header and filtered by the text of `filter`.
QWidget* filtered_table(QAbstractTableModel* model, QSortFilterProxyModel*& proxy,
                        const QString& object_name, int wide_column, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* filter = new QLineEdit(page);
  filter->setObjectName(object_name + QStringLiteral("Filter"));
  filter->setPlaceholderText(QStringLiteral("Filter: type any part of a row"));
  filter->setClearButtonEnabled(true);
  layout->addWidget(filter);

  proxy = new QSortFilterProxyModel(page);
  proxy->setSourceModel(model);
  proxy->setSortRole(sort_role);
  proxy->setFilterKeyColumn(-1);  // a row stays when any of its cells holds the text
  proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  QObject::connect(filter, &QLineEdit::textChanged, proxy,
                   [proxy](const QString& text) { proxy->setFilterFixedString(text); });

  auto* view = new QTableView(page);
  view->setObjectName(object_name + QStringLiteral("Table"));
  view->setModel(proxy);
  view->setSortingEnabled(true);
  view->sortByColumn(-1, Qt::AscendingOrder);  // student order until a header is clicked
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setAlternatingRowColors(true);
  view->setWordWrap(false);
  // Fixed row heights and no measuring of contents keep a table of 20,000 rows quick to open.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setStretchLastSection(true);
  view->setColumnWidth(wide_column, 230);  // names; measuring 20,000 rows would be slow
  layout->addWidget(view);
  return page;
}

QChartView* chart_view(QChart* chart, const QString& object_name, QWidget* parent) {
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setObjectName(object_name);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(360, 260);
  return view;
}

// Each of the largest awards' money handed out and left, as stacked horizontal bars.
QChart* award_chart(const Explanations& explanations) {
  const std::vector<AwardExplanation>& awards = explanations.awards;
  std::vector<std::size_t> order(awards.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t shown = std::min(order.size(), charted_awards);
  std::partial_sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
      [&](std::size_t a, std::size_t b) { return awards[a].available > awards[b].available; });
  order.resize(shown);
  std::reverse(order.begin(), order.end());  // the largest at the top

  auto* handed_out = new QBarSet(QStringLiteral("Handed out"));
  auto* left = new QBarSet(QStringLiteral("Left"));
  QStringList names;
  for (const std::size_t a : order) {
    *handed_out << awards[a].handed_out;
    *left << std::max(0.0, awards[a].remainder);
    QString name = QString::fromStdString(awards[a].name);
    if (name.size() > 28) name = name.left(27) + QChar(0x2026);
    names << name;
  }
  auto* series = new QHorizontalStackedBarSeries;
  series->append(handed_out);
  series->append(left);

  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(awards.size() > shown
                      ? QStringLiteral("Money handed out and left: the %1 largest of %2 awards")
                            .arg(shown)
                            .arg(awards.size())
                      : QStringLiteral("Money handed out and left per award"));
  auto* categories = new QBarCategoryAxis;
  categories->append(names);
  chart->addAxis(categories, Qt::AlignLeft);
  series->attachAxis(categories);
  auto* amounts = new QValueAxis;
  amounts->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(amounts, Qt::AlignBottom);
  series->attachAxis(amounts);
  amounts->applyNiceNumbers();
  return chart;
}

// How many students ended how far below or above their targets, with "at target" between.
QChart* distance_chart(const Explanations& explanations) {
  double lowest = 0, highest = 0;
  std::size_t at_target = 0;
  for (const StudentExplanation& s : explanations.students) {
    if (s.standing == Standing::at_target) {
      ++at_target;
      continue;
    }
    if (std::isnan(s.difference)) continue;
    lowest = std::min(lowest, s.difference);
    highest = std::max(highest, s.difference);
  }
  std::vector<double> below(bins_per_side, 0), above(bins_per_side, 0);
  for (const StudentExplanation& s : explanations.students) {
    if (s.standing == Standing::at_target || std::isnan(s.difference)) continue;
    if (s.difference < 0) {
      const int bin = static_cast<int>(s.difference / lowest * bins_per_side);
      ++below[static_cast<std::size_t>(std::clamp(bin, 0, bins_per_side - 1))];
    } else {
      const int bin = highest > 0 ? static_cast<int>(s.difference / highest * bins_per_side) : 0;
      ++above[static_cast<std::size_t>(std::clamp(bin, 0, bins_per_side - 1))];
    }
  }
  // From the farthest below at the bottom to the farthest above at the top.
  auto* students = new QBarSet(QStringLiteral("Students"));
  QStringList labels;
  auto range = [](double from, double to) {
    return QLocale::system().toString(from, 'f', 0) + QStringLiteral(" to ") +
           QLocale::system().toString(to, 'f', 0);
  };
  for (int b = bins_per_side - 1; b >= 0; --b) {
    *students << below[static_cast<std::size_t>(b)];
    labels << range(lowest * (b + 1) / bins_per_side, lowest * b / bins_per_side);
  }
  *students << static_cast<double>(at_target);
  labels << QStringLiteral("at target");
  for (int b = 0; b < bins_per_side; ++b) {
    *students << above[static_cast<std::size_t>(b)];
    labels << QStringLiteral("+") +
                  range(highest * b / bins_per_side, highest * (b + 1) / bins_per_side);
  }
  auto* series = new QHorizontalBarSeries;
  series->append(students);
  series->setBarWidth(0.8);

  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Students by how far they ended from their targets"));
  auto* bins = new QBarCategoryAxis;
  bins->append(labels);
  bins->setTitleText(QStringLiteral("received minus target"));
  chart->addAxis(bins, Qt::AlignLeft);
  series->attachAxis(bins);
  auto* counts = new QValueAxis;
  counts->setLabelFormat(QStringLiteral("%.0f"));
  counts->setTitleText(QStringLiteral("students"));
  chart->addAxis(counts, Qt::AlignBottom);
  series->attachAxis(counts);
  counts->applyNiceNumbers();
  chart->legend()->hide();
  return chart;
}

QString search_line(const Explanations& explanations) {
  const std::size_t below = static_cast<std::size_t>(std::count_if(
      explanations.students.begin(), explanations.students.end(),
      [](const StudentExplanation& s) { return s.standing == Standing::below_target; }));
  double left = 0;
  for (const AwardExplanation& a : explanations.awards) left += std::max(0.0, a.remainder);
  const SearchEnd& search = explanations.search;
  const QString proof = search.exact() ? QStringLiteral("proven optimal")
                                       : QStringLiteral("%1 within a proven gap of %2")
                                             .arg(QString::fromStdString(search.status),
                                                  QString::number(search.relative_gap, 'g', 3));
  return QStringLiteral("%1 students, %2 awards; %3 below target; %4 left unassigned; %5.")
      .arg(explanations.students.size())
      .arg(explanations.awards.size())
      .arg(below)
      .arg(figure(left), proof);
}

}  // namespace

// ---- AwardTableModel ---------------------------------------------------------------------------

AwardTableModel::AwardTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent)
    : QAbstractTableModel(parent), run_(std::move(run)) {}

int AwardTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(run_->explanations.awards.size());
}

int AwardTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 8;
}

QVariant AwardTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const AwardExplanation& a = run_->explanations.awards[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return text_cell(QString::fromStdString(a.name), role);
    case 1:
      return text_cell(a.is_discrete ? QStringLiteral("discrete") : QStringLiteral("pool"), role);
    case 2:
      return number_cell(a.available, role);
    case 3:
      return number_cell(a.handed_out, role);
    case 4:
      return number_cell(a.remainder, role);
    case 5:
      return count_cell(a.recipients, role);
    case 6:
      return count_cell(a.eligible, role);
    case 7:
      return text_cell(award_reason(a.reason), role);
  }
  return {};
}

QVariant AwardTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const QStringList names = {"Award",     "Kind",       "Available", "Handed Out",
                                    "Remainder", "Recipients", "Eligible",  "Reason"};
  return header(names, section, orientation, role);
}

// ---- StudentTableModel -------------------------------------------------------------------------

StudentTableModel::StudentTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent)
    : QAbstractTableModel(parent), run_(std::move(run)) {}

int StudentTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(run_->explanations.students.size());
}

int StudentTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 8;
}

QVariant StudentTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::size_t i = static_cast<std::size_t>(index.row());
  const StudentExplanation& s = run_->explanations.students[i];
  switch (index.column()) {
    case 0:
      return count_cell(i + 1, role);
    case 1:
      return text_cell(
          i < run_->student_ids.size() ? QString::fromStdString(run_->student_ids[i]) : QString(),
          role);
    case 2:
      return number_cell(s.target, role);
    case 3:
      return number_cell(s.floor, role);
    case 4:
      return number_cell(s.received, role);
    case 5:
      return number_cell(s.difference, role);
    case 6:
      return text_cell(standing_string(s.standing), role);
    case 7:
      return text_cell(student_reason(s.reason), role);
  }
  return {};
}

QVariant StudentTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const QStringList names = {QStringLiteral("Row"),      QString::fromStdString(run_->id_column),
                             QStringLiteral("Target"),   QStringLiteral("Floor"),
                             QStringLiteral("Received"), QStringLiteral("Difference"),
                             QStringLiteral("Standing"), QStringLiteral("Reason")};
  return header(names, section, orientation, role);
}

// ---- SummaryWindow -----------------------------------------------------------------------------

SummaryWindow::SummaryWindow(std::shared_ptr<const RunExplanation> run, bool cents, QWidget* parent)
    : QWidget(parent, Qt::Window), run_(std::move(run)) {
  setObjectName(QStringLiteral("summary"));
  setWindowTitle(QStringLiteral("Summary"));
  setAttribute(Qt::WA_DeleteOnClose);
  choose_save_path_ = [](QWidget* owner) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save Explanations"),
                                        QStringLiteral("explanations.csv"),
                                        QStringLiteral("CSV Files (*.csv);;All Files (*)"));
  };

  auto* layout = new QVBoxLayout(this);
  auto* headline = new QLabel(search_line(run_->explanations), this);
  headline->setObjectName(QStringLiteral("headline"));
  layout->addWidget(headline);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  auto* charts = new QWidget(splitter);
  auto* chart_row = new QHBoxLayout(charts);
  chart_row->setContentsMargins(0, 0, 0, 0);
  chart_row->addWidget(
      chart_view(award_chart(run_->explanations), QStringLiteral("awardChart"), charts));
  chart_row->addWidget(
      chart_view(distance_chart(run_->explanations), QStringLiteral("distanceChart"), charts));
  splitter->addWidget(charts);

  auto* tabs = new QTabWidget(splitter);
  tabs->setObjectName(QStringLiteral("tables"));
  tabs->addTab(filtered_table(new AwardTableModel(run_, this), award_proxy_,
                              QStringLiteral("award"), 0, tabs),
               QStringLiteral("Awards"));
  tabs->addTab(filtered_table(new StudentTableModel(run_, this), student_proxy_,
                              QStringLiteral("student"), 6, tabs),
               QStringLiteral("Students"));
  splitter->addWidget(tabs);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);

  auto* buttons = new QHBoxLayout;
  auto* cents_box =
      new QCheckBox(QStringLiteral("Write amounts in whole cents from the next Assign"), this);
  cents_box->setObjectName(QStringLiteral("centsBox"));
  cents_box->setChecked(cents);
  connect(cents_box, &QCheckBox::toggled, this, &SummaryWindow::cents_changed);
  buttons->addWidget(cents_box);
  buttons->addStretch(1);
  result_actions_ = new ResultActions(run_, tabs, this);
  buttons->addWidget(result_actions_->compare_button());
  buttons->addWidget(result_actions_->export_button());
  auto* save = new QPushButton(QStringLiteral("Save Explanations..."), this);
  save->setObjectName(QStringLiteral("saveButton"));
  connect(save, &QPushButton::clicked, this, &SummaryWindow::save_with_chooser);
  buttons->addWidget(save);
  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  buttons->addWidget(close_button);
  layout->addLayout(buttons);
  resize(1200, 760);
}

void SummaryWindow::save_explanations(const QString& path) const {
  const QByteArray bytes = path.toUtf8();
  print_explanations(*run_, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void SummaryWindow::set_result(std::shared_ptr<const ResultTables> tables, const QString& folder) {
  result_actions_->set_result(std::move(tables), folder);
}

void SummaryWindow::set_save_chooser(std::function<QString(QWidget*)> chooser) {
  choose_save_path_ = std::move(chooser);
}

void SummaryWindow::save_with_chooser() {
  const QString path = choose_save_path_(this);
  if (path.isEmpty()) return;
  try {
    save_explanations(path);
  } catch (const std::exception& failure) {
    QMessageBox::critical(this, QStringLiteral("Save Failed"), QString::fromUtf8(failure.what()));
  }
}

}  // namespace bursary
