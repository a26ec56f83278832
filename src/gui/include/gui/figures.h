#pragma once

// The one way the window writes figures: digits grouped by commas, a point before the decimals,
// two decimals for money, never "-0.00", whatever the desktop's language.

#include <QLocale>
#include <QSortFilterProxyModel>
#include <QString>

namespace bursary {

/// The locale of every figure the window shows (English, United States).
const QLocale& figures_locale();

/// An amount of money with grouped digits and two decimals ("1,736.84"); an amount that rounds
/// to zero is "0.00", never "-0.00"; not a number gives empty text.
QString money_figure(double value);

/// A count with grouped digits ("10,000").
QString count_text(long long count);

/// A count followed by the singular or plural noun ("1 student", "10,000 students").
QString count_text(long long count, const QString& one, const QString& many);

/// An amount without decimals, grouped ("-1,000"), for chart axes and bin edges; never "-0".
QString whole_text(double value);

/// The text with the digit-grouping commas between digits removed ("1,736.84" -> "1736.84").
QString without_separators(const QString& text);

/// A filter for the window's tables: a row stays when any of its cells holds the typed text,
/// case-insensitively, and a number matches with or without its separators.
class FigureFilterProxy : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  /// Sets the text to look for; empty keeps every row.
  void set_filter_text(const QString& text);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  QString needle_;        // lower case
  QString plain_needle_;  // lower case, without separators
};

}  // namespace bursary
