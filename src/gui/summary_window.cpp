/*
 * Shows the explanation of one finished run as a headline, two charts and two filtered tables, and
 * saves or prints it. Window and table models share one immutable explanation, run_; a second one
 * in the other rounding can wait in other_, and ticking the cents box swaps the two and refreshes
 * models, headline and charts together. Printing and PDF output go through one page painter, which
 * draws fresh charts and reads the award model directly. Saving runs through a replaceable path
 * chooser and a common routine that reports the outcome.
 */
#include "gui/summary_window.h"

#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "gui/changes_view.h"
#include "gui/charts.h"
#include "gui/figures.h"
#include "gui/tables.h"

namespace bursary {
namespace {

QString figure(double value) { return money_figure(value); }

// Each reason's text once, rather than once per cell asked for.
template <typename Reason, std::size_t count>
const QString& reason_string(Reason reason) {
  // Built on first use, once per reason type. The enumerator's number is the index, so the
  // enumerators have to run from 0 to count - 1 without gaps.
  static const std::array<QString, count> texts = [] {
    std::array<QString, count> out;
    for (std::size_t r = 0; r < count; ++r)
      out[r] = QString::fromUtf8(reason_text(static_cast<Reason>(r)));
    return out;
  }();
  return texts[static_cast<std::size_t>(reason)];
}

// The array's size is the number of within_gap plus one, so within_gap has to stay the last
// enumerator; one added after it would index past the end. The same holds for award_reason.
const QString& student_reason(StudentReason reason) {
  return reason_string<StudentReason, static_cast<std::size_t>(StudentReason::within_gap) + 1>(
      reason);
}

const QString& award_reason(AwardReason reason) {
  return reason_string<AwardReason, static_cast<std::size_t>(AwardReason::within_gap) + 1>(reason);
}

const QString& standing_string(Standing standing) {
  // The order has to match the numbers of Standing's enumerators, which index this array.
  static const std::array<QString, 4> texts = {
      QString::fromUtf8(standing_text(Standing::at_target)),
      QString::fromUtf8(standing_text(Standing::below_target)),
      QString::fromUtf8(standing_text(Standing::above_target)),
      QString::fromUtf8(standing_text(Standing::at_floor))};
  return texts[static_cast<std::size_t>(standing)];
}

QChartView* chart_view(QChart* chart, const QString& object_name, QWidget* parent) {
  auto* view = new QChartView(chart, parent);
  view->setObjectName(object_name);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(300, 220);
  return view;
}

// A chart in a scroll area, so that a chart that needs more height than the window has keeps
// every label readable and scrolls.
QScrollArea* scrolled(QChartView* view, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(view);
  return area;
}

// Condenses the run into one sentence for the headline and the printed header. The proof part
// takes the search's own wording if there is one, else "proven optimal" for an exact search, else
// the status with its gap as a percentage: a relative gap of 0.0125 reads as 1.25 percent.
QString search_line(const Explanations& explanations) {
  const std::size_t below = static_cast<std::size_t>(std::count_if(
      explanations.students.begin(), explanations.students.end(),
      [](const StudentExplanation& s) { return s.standing == Standing::below_target; }));
  double left = 0;
  // A negative remainder counts as zero, so it can't hide money left elsewhere: remainders of 100
  // and -30 give 100, not 70.
  for (const AwardExplanation& a : explanations.awards) left += std::max(0.0, a.remainder);
  const SearchEnd& search = explanations.search;
  const QString proof =
      !search.proof.empty() ? QString::fromStdString(search.proof)
      : search.exact()      ? QStringLiteral("proven optimal")
                            : QStringLiteral("%1 within a proven gap of %2")
                             .arg(QString::fromStdString(search.status),
                                  figures_locale().toString(100 * search.relative_gap, 'f', 2) +
                                      QStringLiteral(" %"));
  // One arg call with all the texts replaces the markers in a single pass, so a percent sign
  // inside the proof text is not taken for a marker.
  return QStringLiteral("%1, %2; %3 below target; %4 left unassigned; %5.")
      .arg(count_text(static_cast<long long>(explanations.students.size()),
                      QStringLiteral("student"), QStringLiteral("students")),
           count_text(static_cast<long long>(explanations.awards.size()), QStringLiteral("award"),
                      QStringLiteral("awards")),
           count_text(static_cast<long long>(below)), figure(left), proof);
}

}  // namespace

// ---- AwardTableModel ---------------------------------------------------------------------------

AwardTableModel::AwardTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent)
    : QAbstractTableModel(parent), run_(std::move(run)) {}

// The reset tells attached proxies and views to drop their indexes and read everything again,
// since the new run may differ in any cell and in its number of rows.
void AwardTableModel::set_run(std::shared_ptr<const RunExplanation> run) {
  beginResetModel();
  run_ = std::move(run);
  endResetModel();
}

int AwardTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: Qt asks for the children of a cell through a valid parent, and there are
  // none.
  return parent.isValid() ? 0 : static_cast<int>(run_->explanations.awards.size());
}

int AwardTableModel::columnCount(const QModelIndex& parent) const {
  // This count has to agree with the cases in data(), the names in headerData() and the column
  // shares in paint_pages().
  return parent.isValid() ? 0 : 8;
}

QVariant AwardTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The row is not checked against the size, so an index must come from this model and not from
  // before the last reset.
  const AwardExplanation& a = run_->explanations.awards[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return text_cell(QString::fromStdString(a.name), role);
    case 1:
      return text_cell(a.is_discrete ? QStringLiteral("discrete") : QStringLiteral("pool"), role);
    case 2:
      return money_cell(a.available, role);
    case 3:
      return money_cell(a.handed_out, role);
    case 4:
      return money_cell(a.remainder, role);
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
  // The names are the same for every run, so one static list serves all calls.
  static const QStringList names = {"Award",     "Kind",       "Available", "Handed Out",
                                    "Remainder", "Recipients", "Eligible",  "Reason"};
  return header_cell(names, section, orientation, role);
}

// ---- StudentTableModel -------------------------------------------------------------------------

StudentTableModel::StudentTableModel(std::shared_ptr<const RunExplanation> run, QObject* parent)
    : QAbstractTableModel(parent), run_(std::move(run)) {}

void StudentTableModel::set_run(std::shared_ptr<const RunExplanation> run) {
  beginResetModel();
  run_ = std::move(run);
  endResetModel();
}

int StudentTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(run_->explanations.students.size());
}

int StudentTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 10;
}

QVariant StudentTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The row number also indexes student_ids and groups, which may be shorter than the list of
  // students; a missing entry leaves its cell empty.
  const std::size_t i = static_cast<std::size_t>(index.row());
  const StudentExplanation& s = run_->explanations.students[i];
  switch (index.column()) {
    case 0:
      // Counted from the row in this model, so a student keeps the same number when a proxy
      // filters or sorts the table.
      return count_cell(i + 1, role);
    case 1:
      return text_cell(
          i < run_->student_ids.size() ? QString::fromStdString(run_->student_ids[i]) : QString(),
          role);
    case 2:
      // Groups are stored from 0 and shown from 1.
      return i < run_->groups.size() ? count_cell(run_->groups[i] + 1, role) : QVariant();
    case 3:
      return money_cell(s.basic_amount, role);
    case 4:
      return money_cell(s.target, role);
    case 5:
      return money_cell(s.floor, role);
    case 6:
      return money_cell(s.received, role);
    case 7:
      return money_cell(s.difference, role);
    case 8:
      return text_cell(standing_string(s.standing), role);
    case 9:
      return text_cell(student_reason(s.reason), role);
  }
  return {};
}

QVariant StudentTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Built on each call, unlike the award headings, because the second name comes from the run,
  // which set_run can replace.
  const QStringList names = {QStringLiteral("Row"),      QString::fromStdString(run_->id_column),
                             QStringLiteral("Group"),    QStringLiteral("Basic Amount"),
                             QStringLiteral("Target"),   QStringLiteral("Floor"),
                             QStringLiteral("Received"), QStringLiteral("Difference"),
                             QStringLiteral("Standing"), QStringLiteral("Reason")};
  return header_cell(names, section, orientation, role);
}

// ---- SummaryWindow -----------------------------------------------------------------------------

SummaryWindow::SummaryWindow(std::shared_ptr<const RunExplanation> run, bool cents, QWidget* parent)
    : QWidget(parent, Qt::Window), run_(std::move(run)) {
  setObjectName(QStringLiteral("summary"));
  setWindowTitle(QStringLiteral("Summary"));
  // Closing destroys the window, so a plain pointer to it held elsewhere is invalid from then on.
  setAttribute(Qt::WA_DeleteOnClose);
  // Makes a chooser that reads the output folder when it is called, not when it is made. A folder
  // given later through set_sources is therefore still suggested; without one, only the file name
  // is.
  auto save_chooser = [this](const QString& title, const QString& name, const QString& filter) {
    return [this, title, name, filter](QWidget* owner) {
      const QString folder = sources_.folder;
      return QFileDialog::getSaveFileName(
          owner, title, folder.isEmpty() ? name : folder + QLatin1Char('/') + name, filter);
    };
  };
  choose_save_path_ =
      save_chooser(QStringLiteral("Save Explanations"), QStringLiteral("explanations.csv"),
                   QStringLiteral("CSV Files (*.csv);;All Files (*)"));
  choose_pdf_path_ = save_chooser(QStringLiteral("Save as PDF"), QStringLiteral("summary.pdf"),
                                  QStringLiteral("PDF Files (*.pdf);;All Files (*)"));

  auto* layout = new QVBoxLayout(this);
  headline_ = new QLabel(search_line(run_->explanations), this);
  headline_->setObjectName(QStringLiteral("headline"));
  headline_->setWordWrap(true);
  layout->addWidget(headline_);
  sources_label_ = new QLabel(this);
  sources_label_->setObjectName(QStringLiteral("sourcesLabel"));
  sources_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stays hidden until set_sources brings inputs to name.
  sources_label_->hide();
  layout->addWidget(sources_label_);
  warningsView = new QLabel(this);
  warningsView->setObjectName(QStringLiteral("warningsView"));
  warningsView->setWordWrap(true);
  warningsView->setTextInteractionFlags(Qt::TextSelectableByMouse);
  warningsView->hide();
  layout->addWidget(warningsView);
  show_warnings(run_->warnings);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  auto* charts = new QWidget(splitter);
  auto* chart_row = new QHBoxLayout(charts);
  chart_row->setContentsMargins(0, 0, 0, 0);
  // The empty charts are placeholders that draw_charts replaces at the end of this constructor,
  // once both views exist.
  award_view_ = chart_view(new QChart, QStringLiteral("awardChart"), charts);
  distance_view_ = chart_view(new QChart, QStringLiteral("distanceChart"), charts);
  chart_row->addWidget(scrolled(award_view_, charts), 3);
  chart_row->addWidget(scrolled(distance_view_, charts), 2);
  splitter->addWidget(charts);

  tabs_ = new QTabWidget(splitter);
  tabs_->setObjectName(QStringLiteral("tables"));
  // Both models belong to the window and hold the same run as it does; show_rounding has to hand
  // them the new one whenever run_ changes.
  award_model_ = new AwardTableModel(run_, this);
  student_model_ = new StudentTableModel(run_, this);
  tabs_->addTab(filtered_table(award_model_, award_proxy_, QStringLiteral("award"), 0, tabs_),
                QStringLiteral("Awards"));
  tabs_->addTab(filtered_table(student_model_, student_proxy_, QStringLiteral("student"), 8, tabs_),
                QStringLiteral("Students"));
  splitter->addWidget(tabs_);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  // The charts' own size hints are small (they scroll); they get a little more than half.
  splitter->setSizes({550, 450});
  layout->addWidget(splitter, 1);

  auto* cents_row = new QHBoxLayout;
  auto* cents_box = new QCheckBox(
      QStringLiteral("Whole cents: shown and saved here, and written from the next Assign"), this);
  cents_box->setObjectName(QStringLiteral("centsBox"));
  // Set before the connection below, so that opening the window does not emit cents_changed.
  cents_box->setChecked(cents);
  connect(cents_box, &QCheckBox::toggled, this, [this](bool ticked) {
    show_rounding(ticked);
    emit cents_changed(ticked);
  });
  cents_row->addWidget(cents_box);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The ignored width lets a long path be cut off instead of widening the window.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  cents_row->addWidget(status_, 1);
  layout->addLayout(cents_row);

  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  auto add_button = [this](const QString& text, const char* name, auto slot) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QPushButton::clicked, this, slot);
    buttons_->addWidget(button);
    return button;
  };
  // Needs tabs_, which is why it comes after the tables; its two buttons go first in the row.
  result_actions_ = new ResultActions(run_, tabs_, this);
  buttons_->addWidget(result_actions_->compare_button());
  buttons_->addWidget(result_actions_->export_button());
  add_button(QStringLiteral("Print..."), "printButton", &SummaryWindow::print);
  add_button(QStringLiteral("Save as PDF..."), "pdfButton", &SummaryWindow::save_pdf_with_chooser);
  add_button(QStringLiteral("Save Explanations..."), "saveButton",
             &SummaryWindow::save_with_chooser);
  add_button(QStringLiteral("Close"), "closeButton", &QWidget::close);
  layout->addLayout(buttons_);
  // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  draw_charts();
  resize(1200, 760);
}

// The box may already ask for the rounding that arrives here, so the choice is applied again at
// once.
void SummaryWindow::set_other_rounding(std::shared_ptr<const RunExplanation> other) {
  other_ = std::move(other);
  const auto* box = findChild<QCheckBox*>(QStringLiteral("centsBox"));
  if (box != nullptr) show_rounding(box->isChecked());
}

// Switches to the explanation whose cents flag matches the box. Nothing happens if that one is
// already shown, if there is no second one, or if the second one has the wrong rounding.
void SummaryWindow::show_rounding(bool cents) {
  if (run_->cents == cents || !other_ || other_->cents != cents) return;
  // The swap keeps both explanations, so ticking and unticking goes back and forth without a new
  // calculation. All that reads run_ is refreshed after it.
  std::swap(run_, other_);
  award_model_->set_run(run_);
  student_model_->set_run(run_);
  headline_->setText(search_line(run_->explanations));
  draw_charts();
  status_->setText(cents ? QStringLiteral("Shown in whole cents (the result files of this run "
                                          "are as they were written).")
                         : QStringLiteral("Shown in exact amounts (the result files of this run "
                                          "are as they were written)."));
}

void SummaryWindow::draw_charts() {
  // A chart view owns its chart only until it is given another.
  for (QChartView* view : {award_view_, distance_view_}) {
    QChart* old = view->chart();
    view->setChart(view == award_view_ ? award_chart(run_->explanations.awards)
                                       : distance_chart(run_->explanations.students));
    // Only now is the old chart detached from the view; deleting it before setChart would leave
    // the view with a dangling chart.
    delete old;
  }
  // Caps the height at charted_awards + 1 bars, so a run with very many awards does not stretch
  // the chart without end. With fewer awards, each has its bar counted.
  const std::size_t bars = std::min(run_->explanations.awards.size(), charted_awards + 1);
  award_view_->setMinimumHeight(chart_height_for(bars));
  distance_view_->setMinimumHeight(chart_height_for(11));
}

// The copy kept here also gives the choosers their folder and header_text its lines. Whether the
// label shows depends on the inputs alone, not on the folder.
void SummaryWindow::set_sources(const RunSources& sources) {
  sources_ = sources;
  sources_label_->setText(QStringLiteral("From:\n") + sources_text(sources_));
  sources_label_->setVisible(!sources_.inputs.empty());
}

// Replaces the earlier warnings, one per line. The label's text is also the source for
// header_text, so what stands here is what gets printed.
void SummaryWindow::show_warnings(const std::vector<std::string>& warnings) {
  QStringList lines;
  for (const std::string& warning : warnings)
    lines << QStringLiteral("\u26a0 ") + QString::fromStdString(warning);
  warningsView->setText(lines.join(QLatin1Char('\n')));
  warningsView->setVisible(!lines.isEmpty());
}

// Writes the explanation now on show, so the cents box decides the rounding in the file. The path
// is passed on as UTF-8.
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

void SummaryWindow::set_pdf_chooser(std::function<QString(QWidget*)> chooser) {
  choose_pdf_path_ = std::move(chooser);
}

void SummaryWindow::save_with_chooser() {
  save_asking(choose_save_path_, QStringLiteral("Saved the explanations to "),
              [this](const QString& path) { save_explanations(path); });
}

void SummaryWindow::save_pdf_with_chooser() {
  save_asking(choose_pdf_path_, QStringLiteral("Saved the summary as PDF to "),
              [this](const QString& path) { save_pdf(path); });
}

// Common course of both save buttons: ask for a path, save, report. An empty path means the user
// cancelled and leaves the status line as it was.
void SummaryWindow::save_asking(const std::function<QString(QWidget*)>& chooser,
                                const QString& saved_to,
                                const std::function<void(const QString&)>& save) {
  const QString path = chooser(this);
  if (path.isEmpty()) return;
  // This runs inside a button's slot, and Qt does not support exceptions that pass through its
  // signal delivery, so a failure ends here as a message box.
  try {
    save(path);
    status_->setText(saved_to + path);
  } catch (const std::exception& failure) {
    // Clears an earlier "Saved" message, which would otherwise stand as if it described this
    // attempt.
    status_->clear();
    QMessageBox::critical(this, QStringLiteral("Save Failed"), QString::fromUtf8(failure.what()));
  }
}

void SummaryWindow::print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Print the Summary"));
  // Cancelling the dialog leaves the status line untouched. On acceptance the printer carries the
  // user's choices, and paint_pages takes page size and resolution from it.
  if (dialog.exec() != QDialog::Accepted) return;
  paint_pages(printer);
  status_->setText(QStringLiteral("Sent the summary to the printer ") + printer.printerName());
}

void SummaryWindow::save_pdf(const QString& path) const {
  {
    // The writer lives in this inner block so that it has finished and closed the file before the
    // check below looks at its size.
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("Bursary: Summary"));
    writer.setCreator(QStringLiteral("Bursary"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // At 150 dots per inch the 180 mm between the margins are about 1063 dots, which paint_pages
    // treats as a screen some 680 pixels wide.
    writer.setResolution(150);
    paint_pages(writer);
  }
  // A writer that cannot open its file paints nothing and says nothing.
  if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
    throw WriteError("Cannot write the PDF file \"" + path.toStdString() + "\"");
}

// Text above the charts on paper. It is built from the same run as the tables, so it follows the
// cents box; the folder and the sources appear only when inputs are known.
QString SummaryWindow::header_text() const {
  QString text = QStringLiteral("Summary of the run\n") + search_line(run_->explanations);
  if (run_->cents) text += QStringLiteral("\nAmounts in whole cents.");
  if (!sources_.inputs.empty())
    text += QStringLiteral("\nOutput folder: ") + sources_.folder + QStringLiteral("\nFrom:\n") +
            sources_text(sources_);
  if (!warningsView->text().isEmpty()) text += QStringLiteral("\n") + warningsView->text();
  return text;
}

// Lays the summary out from top to bottom, with y as the next free position shared by the steps
// and lambdas below. Each block first checks whether it fits and otherwise starts a new page and
// sets y back to the top. If painting can't begin, it returns without a word; save_pdf finds that
// out from the file.
void SummaryWindow::paint_pages(QPagedPaintDevice& device) const {
  QPainter painter;
  if (!painter.begin(&device)) return;
  const QRect page = painter.viewport();
  const int gap = page.height() / 60;
  QFont font = painter.font();
  // A size in points keeps the text equally large on paper at any device resolution.
  font.setPointSizeF(8);
  painter.setFont(font);
  // Measured for the device; metrics for the screen would give heights and widths in the wrong
  // unit.
  const QFontMetrics metrics(font, &device);

  // The header, then each chart across the page's width, drawn as on a screen of the page's
  // width (so that its labels keep their size against the bars), then the award table.
  QRect header = painter.boundingRect(page, Qt::TextWordWrap, header_text());
  painter.drawText(QRect(page.left(), page.top(), page.width(), header.height()), Qt::TextWordWrap,
                   header_text());
  int y = page.top() + header.height() + gap;
  // Device dots per screen pixel, with 96 to the inch taken as the screen. At 150 dots per inch
  // this is 1.5625, so a chart 280 pixels high takes 437 dots.
  const qreal scale = device.logicalDpiX() / 96.0;
  auto draw_chart = [&](QChart* chart, int logical_height) {
    // Each chart is drawn from a new one in a temporary view, which owns it and deletes it at the
    // end of the call. The window's own charts keep their size and place.
    QChartView view(chart);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(static_cast<int>(page.width() / scale), logical_height);
    // The view counts as shown without appearing on the screen, and handling the pending events
    // lets the chart lay itself out at the new size before it is rendered.
    view.show();
    // User input stays out: a click on Close handled here could destroy this window in the middle
    // of painting.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const int height = static_cast<int>(logical_height * scale);
    // The second condition keeps a chart taller than a page from leaving a blank page before it.
    if (y + height > page.bottom() && y > page.top()) {
      device.newPage();
      y = page.top();
    }
    view.render(&painter, QRectF(page.left(), y, page.width(), height));
    y += height + gap;
  };
  const std::size_t bars = std::min(run_->explanations.awards.size(), charted_awards + 1);
  draw_chart(award_chart(run_->explanations.awards), chart_height_for(bars));
  draw_chart(distance_chart(run_->explanations.students), 280);
  painter.setFont(font);

  // The award table, column by column, on as many pages as it needs.
  const int columns = award_model_->columnCount();
  // Fractions of the page width, one per column of the award model; they add up to 1, so the table
  // fills the line exactly. A new column needs its share here.
  const std::array<double, 8> shares = {0.23, 0.08, 0.11, 0.11, 0.11, 0.085, 0.075, 0.20};
  // Draws one line of the table at height at. The cell texts come from a callback, so headings and
  // award rows share the same widths and alignment.
  auto draw_row = [&](int at, const std::function<QString(int)>& cell, bool bold) {
    QFont row_font = font;
    row_font.setBold(bold);
    painter.setFont(row_font);
    int x = page.left();
    for (int c = 0; c < columns; ++c) {
      const int width = static_cast<int>(page.width() * shares[static_cast<std::size_t>(c)]);
      // Columns 2 to 6 hold the amounts and counts, which line up on the right.
      const bool figure_column = c >= 2 && c <= 6;
      // The 4 dots taken off the width separate neighbouring columns, and a text too long for its
      // column ends in an ellipsis instead of running into the next.
      painter.drawText(QRect(x, at, width - 4, metrics.height()),
                       (figure_column ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       metrics.elidedText(cell(c), Qt::ElideRight, width - 4));
      x += width;
    }
  };
  auto heading = [&](int c) { return award_model_->headerData(c, Qt::Horizontal).toString(); };
  // Three lines of room ensure that the heading is followed by at least one row rather than
  // standing alone at the foot of a page.
  if (y + 3 * metrics.height() > page.bottom()) {
    device.newPage();
    y = page.top();
  }
  draw_row(y, heading, true);
  y += metrics.height() + 2;
  for (int r = 0; r < award_model_->rowCount(); ++r) {
    // The heading is repeated on each further page, so every page of the table can be read by
    // itself.
    if (y + metrics.height() > page.bottom()) {
      device.newPage();
      y = page.top();
      draw_row(y, heading, true);
      y += metrics.height() + 2;
    }
    // Read from the model and not from its proxy, so the print holds all awards in their original
    // order whatever the tab filters or sorts.
    draw_row(
        y, [&](int c) { return award_model_->data(award_model_->index(r, c)).toString(); }, false);
    y += metrics.height() + 2;
  }
  painter.end();
}

// Puts the window next to the main one, on the side with more room, or over it if neither side has
// enough. Example: on a free area of 1920 by 1080 at the origin, with the main window covering x
// from 0 to 699, the right side has 1919 - 699 - 40 = 1180 pixels. That is at least 800, so a
// window 1200 wide shrinks to 1180 and goes to x = 700.
void place_beside(QWidget& window, const QWidget& main) {
  const QScreen* screen =
      main.screen() != nullptr ? main.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  // The frame around the window takes some room too; a window manager's is about this.
  constexpr int frame_allowance = 40;
  // Narrower than this, the charts' labels crowd; the window then goes over the main window.
  constexpr int narrowest_beside = 800;
  // Some window managers put the title bar above the position given; it stays on the screen.
  constexpr int title_allowance = 30;
  // First shrinks the window to what the screen can hold, with the allowances for frame and title
  // bar taken off.
  QSize wanted = window.size().boundedTo(room.size() -
                                         QSize(frame_allowance, frame_allowance + title_allowance));
  const QRect beside = main.frameGeometry();
  const int right_room = room.right() - beside.right() - frame_allowance;
  const int left_room = beside.left() - room.left() - frame_allowance;
  // Stays the position when neither side is wide enough; the window then starts at the left edge
  // of the screen.
  int x = room.left();
  // A window narrower than 800 needs only its own width beside the main one. The room can be
  // negative, when the main window reaches the screen's edge, and then that side can't win unless
  // the other is worse.
  if (std::max(right_room, left_room) >= std::min(wanted.width(), narrowest_beside)) {
    const bool right = right_room >= left_room;
    wanted.setWidth(std::min(wanted.width(), right ? right_room : left_room));
    // On the left the frame allowance is taken off as well, so that the window's right border does
    // not cover the main window.
    x = right ? beside.right() + 1 : beside.left() - wanted.width() - frame_allowance;
  }
  // Lowered first, since resize does not go below the minimum size.
  window.setMinimumSize(window.minimumSize().boundedTo(wanted));
  window.resize(wanted);
  // Level with the main window's top, but raised if the lower edge would leave the screen. The
  // outer max comes last, so the title bar's room at the top wins over the bottom edge.
  const int y = std::max(room.top() + title_allowance,
                         std::min(beside.top(), room.bottom() - wanted.height() - frame_allowance));
  window.move(x, y);
}

}  // namespace bursary
