#pragma once

// What the Summary window adds for a completed run's result set: "Compare with..." (a Changes tab
// over the comparison with an earlier result folder) and "Export Workbook...".

#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/explanation_file.h"
#include "report/compare.h"
#include "report/workbook.h"

class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QWidget;

namespace bursary {

/// One row per student of a comparison: the ID column, "Before", "After", "Change", "Status",
/// "Gained", "Lost". Sorts by the value under sort_role.
class StudentChangeModel : public QAbstractTableModel {
 public:
  explicit StudentChangeModel(std::shared_ptr<const Comparison> comparison,
                              QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const Comparison> comparison_;
};

/// One row per award of a comparison: "Award", "Before", "After", "Change", "Remainder Before",
/// "Remainder After".
class AwardChangeModel : public QAbstractTableModel {
 public:
  explicit AwardChangeModel(std::shared_ptr<const Comparison> comparison,
                            QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const Comparison> comparison_;
};

/// "Compare with..." and "Export Workbook..." of one Summary window, over the run it shows.
/// A comparison adds (or replaces) the tab "Changes" of `tabs`: the summary line, a histogram
/// of the students' changes, the awards whose money moved most, and both tables (sortable,
/// filterable).
class ResultActions : public QObject {
  Q_OBJECT

 public:
  ResultActions(std::shared_ptr<const RunExplanation> run, QTabWidget* tabs, QWidget* owner);

  /// The run's result files and the folder they were published into; until they are known
  /// both buttons are disabled.
  void set_result(std::shared_ptr<const ResultTables> tables, const QString& folder);

  QPushButton* compare_button() const { return compare_button_; }
  QPushButton* export_button() const { return export_button_; }

  /// Compares the result folder `earlier` (before) with this run's (after) and shows the
  /// Changes tab. Throws BursaryError when a set cannot be read or its students matched.
  void compare_with(const QString& earlier);
  /// Writes the workbook at path, with the sheets of the comparison when there is one. Throws
  /// WriteError naming the path.
  void export_workbook(const QString& path) const;

  const Comparison* comparison() const { return comparison_.get(); }
  QSortFilterProxyModel* student_change_rows() const { return student_proxy_; }
  QSortFilterProxyModel* award_change_rows() const { return award_proxy_; }

  /// What the buttons ask for a folder and a file with (file choosers by default); an empty
  /// answer does nothing.
  void set_folder_chooser(std::function<QString(QWidget*)> chooser);
  void set_workbook_chooser(std::function<QString(QWidget*)> chooser);

 private:
  void compare_with_chooser();
  void export_with_chooser();

  std::shared_ptr<const RunExplanation> run_;
  std::shared_ptr<const ResultTables> tables_;
  std::shared_ptr<const Comparison> comparison_;
  QString folder_;
  QTabWidget* tabs_;
  QWidget* owner_;
  QWidget* changes_tab_ = nullptr;
  QPushButton* compare_button_;
  QPushButton* export_button_;
  QSortFilterProxyModel* student_proxy_ = nullptr;
  QSortFilterProxyModel* award_proxy_ = nullptr;
  std::function<QString(QWidget*)> choose_folder_;
  std::function<QString(QWidget*)> choose_workbook_;
};

}  // namespace bursary
