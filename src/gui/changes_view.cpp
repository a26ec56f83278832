/*
 * Shows what changed between two result folders and exports the current run as a workbook.
 * ResultActions puts two buttons in front of this work: one reads both folders into a single
 * Comparison and builds a tab with a summary line, two charts and two tables, the other gathers
 * the run, its tables and that Comparison for writing. The table models read straight from the
 * shared Comparison and keep no copy of its rows. set_result must supply a folder and tables
 * before the buttons become usable. Errors travel as exceptions up to the two chooser slots, which
 * turn them into message boxes.
 */
#include "gui/changes_view.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHeaderView>
#include <QHorizontalBarSeries>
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
#include <cmath>
#include <numeric>

#include "base/errors.h"
#include "gui/summary_window.h"

namespace bursary {
namespace {

// Bins of the histogram of the students' changes, and the awards the second chart shows.
constexpr int change_bins = 8;
constexpr std::size_t charted_moves = 10;

// Paths from the choosers pass through here before read_result_set and write_workbook, so both get
// UTF-8 bytes whatever the local encoding of the platform is.
std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// An empty list gives an empty string, so a student who gained or lost no award gets a blank cell;
// two names come out as "A; B".
QString joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << QString::fromStdString(name);
  return list.join(QStringLiteral("; "));
}

// The view takes ownership of the chart, so a caller can pass a freshly built one and forget it.
// The legend is hidden because each chart here has a single bar set, which its title already
// explains.
QChartView* view_of(QChart* chart, const QString& name, QWidget* parent) {
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setObjectName(name);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(360, 240);
  return view;
}

// How many students gained or lost how much: equal bins on both sides of zero, as wide as the
// largest loss or gain needs; unchanged students are left out.
QChart* change_histogram(const Comparison& comparison) {
  double lowest = 0, highest = 0;
  std::vector<double> changes;
  for (const StudentComparison& s : comparison.students) {
    if (s.change == StudentChange::unchanged) continue;
    changes.push_back(s.after - s.before);
    lowest = std::min(lowest, changes.back());
    highest = std::max(highest, changes.back());
  }
  // Half the bins below zero and half above, so that no bin holds both losses and gains.
  const double reach = std::max(-lowest, highest);
  // With changes from -300 to 500, reach is 500, so the 8 bins are 1000 / 8 = 125 wide and start
  // at -500. Without any change to show, the width falls back to 1, which keeps the division below
  // away from zero.
  const double width = reach > 0 ? 2 * reach / change_bins : 1;
  lowest = -width * change_bins / 2;
  std::vector<double> counts(change_bins, 0);
  // In the example above, -300 lands in bin (-300 + 500) / 125 = 1.6, cut to 1. The largest gain,
  // 500, gives exactly 8, one past the last bin, so the clamp puts it into bin 7.
  for (const double change : changes)
    ++counts[static_cast<std::size_t>(
        std::clamp(static_cast<int>((change - lowest) / width), 0, change_bins - 1))];
  auto* students = new QBarSet(QStringLiteral("Students"));
  QStringList labels;
  // Bar b and label b must be added in the same step, since the chart pairs them by position. The
  // first bin of the example, -500 to -375, has its middle at -437.5 and is labelled -438.
  for (int b = 0; b < change_bins; ++b) {
    *students << counts[static_cast<std::size_t>(b)];
    // Without group separators, so that a label fits under its bar.
    labels << QString::number(std::round(lowest + width * (b + 0.5)), 'f', 0);
  }
  // Ownership moves up step by step: the series takes the bar set, the chart takes the series and
  // the axes, and the view takes the chart. None of them needs a delete here.
  auto* series = new QBarSeries;
  series->append(students);
  series->setBarWidth(0.9);
  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Students by their change (unchanged left out)"));
  auto* bins = new QBarCategoryAxis;
  bins->append(labels);
  bins->setTitleText(QStringLiteral("change, middle of the bin"));
  // An axis has to belong to the chart before the series can be attached to it, so addAxis comes
  // first for both axes.
  chart->addAxis(bins, Qt::AlignBottom);
  series->attachAxis(bins);
  auto* axis = new QValueAxis;
  axis->setLabelFormat(QStringLiteral("%.0f"));
  axis->setTitleText(QStringLiteral("students"));
  chart->addAxis(axis, Qt::AlignLeft);
  series->attachAxis(axis);
  // This rounds the range the axis already has, so it must follow attachAxis, which gives the axis
  // the range of the series.
  axis->applyNiceNumbers();
  return chart;
}

// The awards whose money handed out changed most, by the size of the change.
QChart* award_moves(const Comparison& comparison) {
  const std::vector<AwardComparison>& awards = comparison.awards;
  // Sorts indices and leaves the awards themselves alone, as the comparison is shared and const.
  // Changes of +50, -200 and +120 give the order 1, 2, 0, and the reversal below makes it 0, 2, 1,
  // because a horizontal chart draws its first category at the bottom. Equal sizes are ranked in
  // the order of the comparison. The bars keep their sign; only the ranking ignores it.
  std::vector<std::size_t> order(awards.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto size_of = [&](std::size_t a) { return std::fabs(awards[a].after - awards[a].before); };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
  order.resize(std::min(order.size(), charted_moves));
  std::reverse(order.begin(), order.end());  // the largest at the top
  auto* moved = new QBarSet(QStringLiteral("Change"));
  QStringList names;
  for (const std::size_t a : order) {
    *moved << awards[a].after - awards[a].before;
    QString name = QString::fromStdString(awards[a].name);
    // A name of 28 characters stays whole; one of 29 keeps its first 27 and gets an ellipsis,
    // which makes 28 again.
    if (name.size() > 28) name = name.left(27) + QChar(0x2026);
    names << name;
  }
  auto* series = new QHorizontalBarSeries;
  series->append(moved);
  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Awards whose money moved most (after minus before)"));
  auto* categories = new QBarCategoryAxis;
  categories->append(names);
  chart->addAxis(categories, Qt::AlignLeft);
  series->attachAxis(categories);
  auto* axis = new QValueAxis;
  axis->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(axis, Qt::AlignBottom);
  series->attachAxis(axis);
  axis->applyNiceNumbers();
  return chart;
}

}  // namespace

// ---- The models --------------------------------------------------------------------------------

StudentChangeModel::StudentChangeModel(std::shared_ptr<const Comparison> comparison,
                                       QObject* parent)
    : QAbstractTableModel(parent), comparison_(std::move(comparison)) {}

// A valid parent means a view is asking for the children of a cell; a flat table has none, so the
// answer must be 0.
int StudentChangeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(comparison_->students.size());
}

// The 7 has to agree with the cases in data() and the titles in headerData(); a new column needs
// all three changed together.
int StudentChangeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 7;
}

// The role is not looked at here but handed on to text_cell and money_cell, so text and money
// columns each behave alike in both models. The row is used as an index without a check, which
// relies on views asking only for rows below rowCount().
QVariant StudentChangeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const StudentComparison& s = comparison_->students[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return text_cell(QString::fromStdString(s.id), role);
    case 1:
      return money_cell(s.before, role);
    case 2:
      return money_cell(s.after, role);
    case 3:
      return money_cell(s.after - s.before, role);
    case 4:
      return text_cell(QString::fromStdString(change_word(s.change)), role);
    case 5:
      return text_cell(joined(s.gained), role);
    case 6:
      return text_cell(joined(s.lost), role);
  }
  return {};
}

QVariant StudentChangeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The first title is the name of the id column as the comparison carries it, so it follows the
  // compared data; the others are fixed.
  return header_cell({QString::fromStdString(comparison_->id_column), QStringLiteral("Before"),
                      QStringLiteral("After"), QStringLiteral("Change"), QStringLiteral("Status"),
                      QStringLiteral("Gained"), QStringLiteral("Lost")},
                     section, orientation, role);
}

// Shares ownership of the comparison, so the rows stay valid for as long as the model lives, even
// after ResultActions has moved on to a newer comparison.
AwardChangeModel::AwardChangeModel(std::shared_ptr<const Comparison> comparison, QObject* parent)
    : QAbstractTableModel(parent), comparison_(std::move(comparison)) {}

int AwardChangeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(comparison_->awards.size());
}

// As in the student model, this count, the cases in data() and the titles in headerData() must
// stay in step.
int AwardChangeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 6;
}

QVariant AwardChangeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const AwardComparison& a = comparison_->awards[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return text_cell(QString::fromStdString(a.name), role);
    case 1:
      return money_cell(a.before, role);
    case 2:
      return money_cell(a.after, role);
    // The change is worked out on each request, with the same after minus before as the chart of
    // award moves, so table and chart agree in sign.
    case 3:
      return money_cell(a.after - a.before, role);
    case 4:
      return money_cell(a.remainder_before, role);
    case 5:
      return money_cell(a.remainder_after, role);
  }
  return {};
}

QVariant AwardChangeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return header_cell({QStringLiteral("Award"), QStringLiteral("Before"), QStringLiteral("After"),
                      QStringLiteral("Change"), QStringLiteral("Remainder Before"),
                      QStringLiteral("Remainder After")},
                     section, orientation, role);
}

// ---- ResultActions -----------------------------------------------------------------------------

ResultActions::ResultActions(std::shared_ptr<const RunExplanation> run, QTabWidget* tabs,
                             QWidget* owner)
    : QObject(owner),
      run_(std::move(run)),
      tabs_(tabs),
      owner_(owner),
      compare_button_(new QPushButton(QStringLiteral("Compare with..."), owner)),
      export_button_(new QPushButton(QStringLiteral("Export Workbook..."), owner)) {
  // Both buttons start disabled, because neither a folder to compare nor tables to export exist
  // until set_result is called.
  compare_button_->setObjectName(QStringLiteral("compareButton"));
  export_button_->setObjectName(QStringLiteral("exportButton"));
  compare_button_->setEnabled(false);
  export_button_->setEnabled(false);
  // The choosers are stored functions that take the parent window and return a path, empty when
  // the user cancels. The setters below can replace these file dialogs, for instance to run
  // without any dialog.
  choose_folder_ = [](QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent,
                                             QStringLiteral("Compare with a Result Folder"));
  };
  choose_workbook_ = [](QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Workbook"),
                                        QStringLiteral("bursary.xlsx"),
                                        QStringLiteral("Workbooks (*.xlsx);;All Files (*)"));
  };
  connect(compare_button_, &QPushButton::clicked, this, &ResultActions::compare_with_chooser);
  connect(export_button_, &QPushButton::clicked, this, &ResultActions::export_with_chooser);
}

// The buttons depend on different things: comparing needs a folder to read back, exporting needs
// the tables in memory. A result with tables but an empty folder can therefore be exported but not
// compared.
void ResultActions::set_result(std::shared_ptr<const ResultTables> tables, const QString& folder) {
  tables_ = std::move(tables);
  folder_ = folder;
  compare_button_->setEnabled(!folder_.isEmpty());
  export_button_->setEnabled(tables_ != nullptr);
}

// Reads both folders and compares them before touching any widget or member, so an exception from
// there leaves the present tab and comparison as they were. The earlier folder goes in first and
// the current one second; swapping them would turn gains into losses. A direct caller has to
// handle the exceptions itself.
void ResultActions::compare_with(const QString& earlier) {
  auto comparison = std::make_shared<const Comparison>(
      compare(read_result_set(utf8(earlier)), read_result_set(utf8(folder_))));
  // Kept beyond this call so that a later export_workbook can include the comparison.
  comparison_ = comparison;

  auto* page = new QWidget(tabs_);
  page->setObjectName(QStringLiteral("changesTab"));
  auto* layout = new QVBoxLayout(page);
  auto* line = new QLabel(QString::fromStdString(summary_line(*comparison)), page);
  line->setObjectName(QStringLiteral("changesLine"));
  line->setWordWrap(true);
  line->setToolTip(QStringLiteral("Compared with %1").arg(earlier));
  layout->addWidget(line);
  auto* splitter = new QSplitter(Qt::Vertical, page);
  auto* charts = new QWidget(splitter);
  auto* chart_row = new QHBoxLayout(charts);
  chart_row->setContentsMargins(0, 0, 0, 0);
  chart_row->addWidget(
      view_of(change_histogram(*comparison), QStringLiteral("changeChart"), charts));
  chart_row->addWidget(view_of(award_moves(*comparison), QStringLiteral("moveChart"), charts));
  splitter->addWidget(charts);
  auto* tables = new QTabWidget(splitter);
  // The models are children of the page, so deleting the page of an old comparison deletes them
  // too.
  tables->addTab(filtered_table(new StudentChangeModel(comparison, page), student_proxy_,
                                QStringLiteral("studentChange"), 0, tables),
                 QStringLiteral("Students"));
  tables->addTab(filtered_table(new AwardChangeModel(comparison, page), award_proxy_,
                                QStringLiteral("awardChange"), 0, tables),
                 QStringLiteral("Awards"));
  splitter->addWidget(tables);
  // The stretch of 1 gives the spare height to the charts and tables, while the summary line takes
  // just what its text needs.
  layout->addWidget(splitter, 1);

  // A second comparison replaces the first.
  if (changes_tab_ != nullptr) {
    // removeTab only takes the page out of the tab widget and does not delete it, hence the
    // deleteLater after it.
    tabs_->removeTab(tabs_->indexOf(changes_tab_));
    changes_tab_->deleteLater();
  }
  changes_tab_ = page;
  // The old tab is gone by now, so the index that addTab returns is still right when it is made
  // current.
  tabs_->setCurrentIndex(tabs_->addTab(page, QStringLiteral("Changes")));
}

// The content borrows plain pointers to the explanations, tables and comparison, which the members
// keep alive during the write. The comparison pointer is null as long as no comparison has been
// made.
void ResultActions::export_workbook(const QString& path) const {
  WorkbookContent content;
  content.id_column = run_->id_column;
  content.student_ids = run_->student_ids;
  content.explanations = &run_->explanations;
  content.tables = tables_.get();
  content.comparison = comparison_.get();
  write_workbook(content, utf8(path));
}

// The chooser must hold a callable function and return an empty string for a cancelled choice,
// since compare_with_chooser calls it unchecked and outside its try block.
void ResultActions::set_folder_chooser(std::function<QString(QWidget*)> chooser) {
  choose_folder_ = std::move(chooser);
}

void ResultActions::set_workbook_chooser(std::function<QString(QWidget*)> chooser) {
  choose_workbook_ = std::move(chooser);
}

// Runs as a slot of the compare button. Qt does not support exceptions passing through its signal
// delivery, so failures have to be caught here and shown to the user.
void ResultActions::compare_with_chooser() {
  const QString earlier = choose_folder_(owner_);
  if (earlier.isEmpty()) return;
  try {
    compare_with(earlier);
  } catch (const std::exception& failure) {
    QMessageBox::critical(owner_, QStringLiteral("Compare Failed"),
                          QString::fromUtf8(failure.what()));
  }
}

// The counterpart for the export button: an empty path means cancelled and writes nothing, and a
// failed write ends in a message box over the owner window.
void ResultActions::export_with_chooser() {
  const QString path = choose_workbook_(owner_);
  if (path.isEmpty()) return;
  try {
    export_workbook(path);
  } catch (const std::exception& failure) {
    QMessageBox::critical(owner_, QStringLiteral("Export Failed"),
                          QString::fromUtf8(failure.what()));
  }
}

}  // namespace bursary
