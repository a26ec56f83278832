/*
 * Formats numbers as display text and filters table rows by such text. The formatters all go
 * through one fixed locale, so their grouping agrees. The filter keeps the typed text in lower
 * case, with and without grouping commas, and compares each cell in the same two forms.
 */
#include "gui/figures.h"

#include <cmath>

namespace bursary {

const QLocale& figures_locale() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

QString money_figure(double value) {
  if (std::isnan(value)) return {};
  // -0.004 would read "-0.00"; an amount that shows as zero is zero.
  if (std::fabs(value) < 0.005) value = 0;
  return figures_locale().toString(value, 'f', 2);
}

QString count_text(long long count) { return figures_locale().toString(count); }

QString count_text(long long count, const QString& one, const QString& many) {
  return count_text(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

QString whole_text(double value) {
  if (std::isnan(value)) return {};
  if (std::fabs(value) < 0.5) value = 0;
  return figures_locale().toString(value, 'f', 0);
}

QString without_separators(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The bounds tests come first so that both neighbours exist; a comma at either end or before a
    // space, as in "5, 6", stays.
    const bool between_digits = text[i] == QLatin1Char(',') && i > 0 && i + 1 < text.size() &&
                                text[i - 1].isDigit() && text[i + 1].isDigit();
    if (!between_digits) out += text[i];
  }
  return out;
}

void FigureFilterProxy::set_filter_text(const QString& text) {
  needle_ = text.toLower();
  plain_needle_ = without_separators(needle_);
  // Both needles must be set by now, as this makes the proxy filter its rows again.
  invalidateRowsFilter();
}

bool FigureFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  if (needle_.isEmpty()) return true;
  const QAbstractItemModel* model = sourceModel();
  for (int column = 0; column < model->columnCount(source_parent); ++column) {
    const QString cell =
        model->data(model->index(source_row, column, source_parent)).toString().toLower();
    // Half-typed "1," is found only in the raw "1,736.84", and "1736" only in the stripped
    // "1736.84", so both tests are needed.
    if (cell.contains(needle_) || without_separators(cell).contains(plain_needle_)) return true;
  }
  return false;
}

}  // namespace bursary
