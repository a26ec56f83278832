/*
 * Answers model roles with cell values and builds the page that shows a model as a searchable
 * table. The cell helpers give formatted text for display and, under sort_role, a value to compare
 * by. In the page, data flows from the model through a filter proxy to the view, so filtering and
 * sorting rearrange only the proxy's rows and leave the model as it is.
 */
#include "gui/tables.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include "gui/figures.h"

namespace bursary {

QVariant money_cell(double value, int role) {
  if (role == Qt::DisplayRole) return money_figure(value);
  // The bare number makes 9 sort before 10; as display text, "10" would come first.
  if (role == sort_role) return value;
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant count_cell(std::size_t value, int role) {
  if (role == Qt::DisplayRole) return count_text(static_cast<long long>(value));
  if (role == sort_role) return static_cast<double>(value);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant text_cell(const QString& text, int role) {
  if (role == Qt::DisplayRole || role == sort_role || role == Qt::ToolTipRole) return text;
  return {};
}

QVariant header_cell(const QStringList& names, int section, Qt::Orientation orientation, int role) {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  return section >= 0 && section < names.size() ? QVariant(names[section]) : QVariant();
}

// The page owns the filter box, the proxy and the view as their Qt parent, so proxy_out dangles
// once the page is deleted. The model is not taken over; its owner must keep it alive.
QWidget* filtered_table(QAbstractTableModel* model, QSortFilterProxyModel*& proxy_out,
                        const QString& object_name, int wide_column, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* filter = new QLineEdit(page);
  filter->setObjectName(object_name + QStringLiteral("Filter"));
  filter->setPlaceholderText(QStringLiteral("Filter: type any part of a row"));
  filter->setClearButtonEnabled(true);
  layout->addWidget(filter);

  auto* proxy = new FigureFilterProxy(page);
  proxy_out = proxy;
  proxy->setSourceModel(model);
  proxy->setSortRole(sort_role);
  QObject::connect(filter, &QLineEdit::textChanged, proxy,
                   [proxy](const QString& text) { proxy->set_filter_text(text); });

  auto* view = new QTableView(page);
  view->setObjectName(object_name + QStringLiteral("Table"));
  view->setModel(proxy);
  // Enabling sorting sorts at once by the header's current section, so the reset to column -1 has
  // to come after it.
  view->setSortingEnabled(true);
  view->sortByColumn(-1, Qt::AscendingOrder);  // the model's order until a header is clicked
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

}  // namespace bursary
