#pragma once

// The summary of a completed run: why each student received what they received and why money is
// left, as sortable and filterable tables and two charts.

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/explanation_file.h"
#include "gui/run_sources.h"
#include "gui/tables.h"
#include "report/workbook.h"

class QChartView;
class QHBoxLayout;
class QLabel;
class QPagedPaintDevice;
class QSortFilterProxyModel;
class QTabWidget;

namespace bursary {

class ResultActions;

/// One row per award: "Award", "Kind", "Available", "Handed Out", "Remainder", "Recipients",
/// "Eligible", "Reason". Reads the explanations in place; they must outlive the model.
class AwardTableModel : public QAbstractTableModel {
 public:
  explicit AwardTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent = nullptr);
  /// Shows another explanation of the same run (the other rounding).
  void set_run(std::shared_ptr<const RunExplanation> run);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const RunExplanation> run_;
};

/// One row per student, in student order: "Row" (the label of result.csv), the student file's
/// first column, "Group" (the basic-amount policy's data row that sets the student's basic
/// amount and floor), "Basic Amount", "Target", "Floor", "Received", "Difference", "Standing",
/// "Reason".
class StudentTableModel : public QAbstractTableModel {
 public:
  explicit StudentTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent = nullptr);
  /// Shows another explanation of the same run (the other rounding).
  void set_run(std::shared_ptr<const RunExplanation> run);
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
/// the text; numbers match with or without separators), a bar chart of each award's money
/// handed out and left, a histogram of how far the students ended from their targets, the
/// input files of the run, its warnings, "Print...", "Save as PDF...", "Save Explanations...",
/// "Close" (Escape) and the whole-cents box. Never larger than its screen.
class SummaryWindow : public QWidget {
  Q_OBJECT

 public:
  /// `cents` is whether the next runs write whole cents, as the box starts; when it differs from
  /// the rounding of `run` and the other rounding is given (set_other_rounding), that is shown.
  SummaryWindow(std::shared_ptr<const RunExplanation> run, bool cents, QWidget* parent = nullptr);

  /// The same run under the other rounding of whole cents, which the whole-cents box switches
  /// to; null: the box changes only the next runs.
  void set_other_rounding(std::shared_ptr<const RunExplanation> other);
  /// Names the run's input files (with the times they were changed) and saves into its folder.
  void set_sources(const RunSources& sources);
  /// Shows the run's warnings as a plain list above the tables (hidden when there are none).
  void show_warnings(const std::vector<std::string>& warnings);
  /// The explanations shown now.
  const RunExplanation& shown() const { return *run_; }

  /// Writes the explanation file at path; throws WriteError naming the path.
  void save_explanations(const QString& path) const;
  /// What "Save Explanations..." asks for the path with; by default a file-save chooser opening
  /// in the output folder. An empty answer saves nothing.
  void set_save_chooser(std::function<QString(QWidget*)> chooser);
  /// Writes the header, both charts and the award table as a PDF file at path; throws
  /// WriteError naming the path.
  void save_pdf(const QString& path) const;
  /// What "Save as PDF..." asks for the path with; by default a file-save chooser.
  void set_pdf_chooser(std::function<QString(QWidget*)> chooser);
  /// Paints the header, both charts and the award table onto the pages of device.
  void paint_pages(QPagedPaintDevice& device) const;

  /// The line that says what was last saved, and where.
  QLabel* status_line() const { return status_; }
  /// The row of buttons along the bottom and the tabs of tables, for more of them.
  QHBoxLayout* button_row() const { return buttons_; }
  QTabWidget* tables() const { return tabs_; }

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
  void save_pdf_with_chooser();
  // Asks chooser for a path, saves there and says so in the status line, or shows why not.
  void save_asking(const std::function<QString(QWidget*)>& chooser, const QString& saved_to,
                   const std::function<void(const QString&)>& save);
  void print();
  // Shows the explanations in whole cents or not, when that rounding is at hand.
  void show_rounding(bool cents);
  // Builds both charts afresh from the explanations shown.
  void draw_charts();
  QString header_text() const;

  std::shared_ptr<const RunExplanation> run_;
  std::shared_ptr<const RunExplanation> other_;
  RunSources sources_;
  AwardTableModel* award_model_ = nullptr;
  StudentTableModel* student_model_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* sources_label_ = nullptr;
  QLabel* warningsView = nullptr;
  QLabel* status_ = nullptr;
  QChartView* award_view_ = nullptr;
  QChartView* distance_view_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::function<QString(QWidget*)> choose_pdf_path_;
  QSortFilterProxyModel* award_proxy_ = nullptr;
  QSortFilterProxyModel* student_proxy_ = nullptr;
  std::function<QString(QWidget*)> choose_save_path_;
  ResultActions* result_actions_ = nullptr;
};

/// Places window beside main (on the side with more room, narrowed to it down to 800 pixels)
/// when the screen has room, else at the screen's top left; and makes it no larger than the
/// screen's available area.
void place_beside(QWidget& window, const QWidget& main);

}  // namespace bursary
