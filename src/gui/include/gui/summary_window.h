#pragma once

// The summary of a completed run: why each student received what they received and why money is
// left, as sortable and filterable tables and two charts.

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/explanation_file.h"
#include "report/workbook.h"

class QSortFilterProxyModel;

namespace bursary {

class ResultActions;

/// The role under which the tables give a cell's value for sorting: a double for figures, the
/// text otherwise.
inline constexpr int sort_role = Qt::UserRole;

/// One row per award: "Award", "Kind", "Available", "Handed Out", "Remainder", "Recipients",
/// "Eligible", "Reason". Reads the explanations in place; they must outlive the model.
class AwardTableModel : public QAbstractTableModel {
 public:
  explicit AwardTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const RunExplanation> run_;
};

/// One row per student, in student order: "Row" (the label of result.csv), the student file's
/// first column, "Target", "Floor", "Received", "Difference", "Standing", "Reason".
class StudentTableModel : public QAbstractTableModel {
 public:
  explicit StudentTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const RunExplanation> run_;
};

/// A non-modal window ("Summary") over the explanations of one run: the awards' and the
/// students' tables (click a header to sort, type into "Filter" to keep the rows that contain
/// the text), a bar chart of each award's money handed out and left, a histogram of how far the
/// students ended from their targets, "Save Explanations..." and the whole-cents box.
class SummaryWindow : public QWidget {
  Q_OBJECT

 public:
  /// `cents` is whether the next runs write whole cents, as the box starts.
  SummaryWindow(std::shared_ptr<const RunExplanation> run, bool cents, QWidget* parent = nullptr);

  /// Writes the explanation file at path; throws WriteError naming the path.
  void save_explanations(const QString& path) const;
  /// What "Save Explanations..." asks for the path with; by default a file-save chooser. An
  /// empty answer saves nothing.
  void set_save_chooser(std::function<QString(QWidget*)> chooser);

  /// The run's result files and their folder, for "Compare with..." and "Export Workbook...".
  void set_result(std::shared_ptr<const ResultTables> tables, const QString& folder);
  ResultActions* result_actions() const { return result_actions_; }

  QSortFilterProxyModel* award_rows() const { return award_proxy_; }
  QSortFilterProxyModel* student_rows() const { return student_proxy_; }

 signals:
  /// The whole-cents box was ticked or cleared.
  void cents_changed(bool cents);

 private:
  void save_with_chooser();

  std::shared_ptr<const RunExplanation> run_;
  QSortFilterProxyModel* award_proxy_ = nullptr;
  QSortFilterProxyModel* student_proxy_ = nullptr;
  std::function<QString(QWidget*)> choose_save_path_;
  ResultActions* result_actions_ = nullptr;
};

}  // namespace bursary
