#pragma once

// The parts every table of the window shares: how a cell gives its figure, its sort value and
// its alignment, the header, and a sortable table with its filter line.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstddef>

class QAbstractTableModel;
class QSortFilterProxyModel;
class QWidget;

namespace bursary {

/// The role under which the tables give a cell's value for sorting: a double for figures, the
/// text otherwise.
inline constexpr int sort_role = Qt::UserRole;

/// A money cell: the figure as money_figure writes it, its value to sort by, aligned right.
QVariant money_cell(double value, int role);
/// A count cell: the count with separators, its value to sort by, aligned right.
QVariant count_cell(std::size_t value, int role);
/// A text cell, its text also as the tooltip (where the column cuts it short) and to sort by.
QVariant text_cell(const QString& text, int role);
/// A header: the column's name across the top, the row's number down the side.
QVariant header_cell(const QStringList& names, int section, Qt::Orientation orientation, int role);

/// A table over a model, sortable by clicking a header (the model's own order until then) and
/// filtered by a line above it that matches any part of a row, numbers with or without their
/// separators. Its widgets are named object_name + "Filter" and object_name + "Table";
/// proxy_out receives the filter model. wide_column gets room for names.
QWidget* filtered_table(QAbstractTableModel* model, QSortFilterProxyModel*& proxy_out,
                        const QString& object_name, int wide_column, QWidget* parent);

}  // namespace bursary
