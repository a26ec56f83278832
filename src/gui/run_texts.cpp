/*
 * Turns the state of a run into the words the user reads: the progress line while it goes, the
 * details under its result, and the line and box texts of a failure. Nothing here keeps state, so
 * the main window can call progress_text on each tick of its timer. When the run has ended, an
 * exception goes through the failure_ functions and a returned result through informative_text.
 */
#include "gui/run_texts.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

#include "app/messages.h"
#include "base/errors.h"
#include "gui/figures.h"

namespace bursary {
namespace {

QString amount_text(double value) { return money_figure(value); }

QString counted(long long count, const char* one, const char* many) {
  return count_text(count, QString::fromLatin1(one), QString::fromLatin1(many));
}

// A value outside the four phases falls through the switch and gives a null string.
QString phase_name(RunPhase phase) {
  switch (phase) {
    case RunPhase::reading:
      return QStringLiteral("Reading the input files");
    case RunPhase::feasibility_pass:
      return QStringLiteral("Feasibility pass (1 of 2)");
    case RunPhase::main_pass:
      return QStringLiteral("Main pass (2 of 2)");
    case RunPhase::writing:
      return QStringLiteral("Writing the result files");
  }
  return {};
}

// Limits the solver's stage and figures to the two passes, so that progress_text does not show
// them while files are read or written.
bool in_a_pass(RunPhase phase) {
  return phase == RunPhase::feasibility_pass || phase == RunPhase::main_pass;
}

// A failure report is one line, whatever the texts inside it hold.
std::string on_one_line(std::string text) {
  // Replaced one for one: the length stays the same, and "\r\n" becomes two spaces.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// After the figures of a completed run: a proof short of optimal, then each warning on a line.
QString proof_and_warnings(const RunSummary& summary) {
  QString text;
  // An empty proof adds nothing, just as a proven optimum does. The warnings follow in either
  // case, each given its closing full stop here.
  if (summary.main.proof != "proven optimal" && !summary.main.proof.empty())
    text += QStringLiteral("; ") + QString::fromStdString(summary.main.proof);
  for (const std::string& warning : summary.warnings)
    text += QStringLiteral("\n\nWarning: ") + QString::fromStdString(warning) + QLatin1Char('.');
  return text;
}

}  // namespace

// Builds the line from left to right: the phase or the wait for another run, the seconds, then
// within a pass the solver's stage and figures. The figures come only after a stage, so a pass
// whose stage is still empty shows just its name and time.
QString progress_text(const RunProgress& progress, double seconds, bool cancelling) {
  // A path is escaped and bounded as messages are, so that it cannot break the line.
  const QString phase =
      progress.waiting_for.empty()
          ? phase_name(progress.phase)
          : QStringLiteral("Waiting for another run into \"%1\" to finish")
                .arg(QString::fromStdString(shortened(printable(progress.waiting_for), 200)));
  QString text = phase + QStringLiteral(", ") + figures_locale().toString(seconds, 'f', 1) +
                 QStringLiteral(" s");
  const SolveProgress& solve = progress.solve;
  if (in_a_pass(progress.phase) && !solve.stage.empty()) {
    text += QStringLiteral(": ") + QString::fromStdString(solve.stage);
    QStringList figures;
    // Each figure is tested on its own, so one that is infinite or not a number is left out while
    // the others still show.
    if (std::isfinite(solve.objective))
      figures << QStringLiteral("best solution ") + amount_text(solve.objective);
    if (std::isfinite(solve.bound)) figures << QStringLiteral("bound ") + amount_text(solve.bound);
    // The gap is a fraction and is shown as a percentage with two decimals: 0.0125 gives 100 *
    // 0.0125 = 1.25.
    const double gap = solve.relative_gap();
    if (std::isfinite(gap))
      figures << QStringLiteral("gap ") + figures_locale().toString(100 * gap, 'f', 2) +
                     QLatin1Char('%');
    if (!figures.isEmpty()) text += QStringLiteral("; ") + figures.join(QStringLiteral(", "));
  }
  return cancelling ? QStringLiteral("Cancelling: ") + text : text;
}

QString informative_text(const RunResult& result, const QString& folder) {
  const QString file = QString::fromStdString(result.input_file);
  const QString path = QString::fromStdString(result.input_path);
  switch (result.outcome) {
    case RunOutcome::done: {
      const RunSummary& summary = result.summary;
      // The folder is filled in before the other parts are joined on, so a "%1" inside a warning
      // is left as it stands.
      return QStringLiteral("Written into %1:\nresult.csv, remainder.csv and eligibilities.csv\n\n")
                 .arg(folder) +
             counted(summary.students, "student", "students") + QStringLiteral(", ") +
             counted(summary.awards, "award", "awards") + QStringLiteral(", ") +
             amount_text(summary.handed_out) + QStringLiteral(" handed out, ") +
             counted(summary.below_target, "student", "students") +
             QStringLiteral(" below their target") + proof_and_warnings(summary);
    }
    case RunOutcome::missing_file:
      // Both texts go into one arg call, which fills the places in a single pass; with two chained
      // calls, a "%2" within the first text would be replaced by the path.
      return QStringLiteral("The %1 was not found:\n%2").arg(file, path);
    case RunOutcome::missing_column:
      return QStringLiteral("The column is missing from the %1:\n%2").arg(file, path);
    case RunOutcome::infeasible_baseline:
      // With a solution at hand the solver status alone would not explain the outcome, so the
      // outcome's own line is used; the status is given only when the pass found no solution. The
      // main pass below is treated the same way.
      if (result.summary.feasibility.has_solution)
        return QString::fromStdString(outcome_line(result)) + QLatin1Char('.');
      return QStringLiteral("The feasibility pass ended with the solver status %1.")
          .arg(QString::fromStdString(result.summary.feasibility.status));
    case RunOutcome::no_solution:
      if (result.summary.main.has_solution)
        return QString::fromStdString(outcome_line(result)) + QLatin1Char('.');
      return QStringLiteral("The main pass ended with the solver status %1.")
          .arg(QString::fromStdString(result.summary.main.status));
    case RunOutcome::cancelled:
      return QStringLiteral("Nothing was written; the output folder is as it was:\n%1").arg(folder);
  }
  return {};
}

// Gives "kind: what (context)", or "error: what" for an exception that is not a BursaryError. Line
// breaks are removed from the whole line before message_line gets it.
std::string failure_line(const std::exception& failure) {
  const auto* error = dynamic_cast<const BursaryError*>(&failure);
  std::string line = std::string(error ? error->kind() : "error") + ": " + failure.what();
  if (error && !error->context().empty()) line += " (" + error->context() + ")";
  return message_line(on_one_line(line));
}

QString failure_box_text(const std::exception& failure) {
  const auto* error = dynamic_cast<const BursaryError*>(&failure);
  // Must come before the context is read below, since error is null for any other exception.
  if (error == nullptr)
    return QStringLiteral("The run failed:\n") + QString::fromUtf8(failure.what());
  const std::string& where = error->context();
  // The context starts with the file the failure concerns ("award policy file awards.csv, ...").
  auto concerns = [&where](const char* file) { return where.find(file) != std::string::npos; };
  QString kind;
  // The first match wins: an input file named in the context decides the heading before the
  // error's class is looked at. A WriteError or SolverError gets its own heading only if its
  // context names none of the three files.
  if (concerns("basic-amount policy file"))
    kind = QStringLiteral("The basic amount policy has an error:");
  else if (concerns("award policy file"))
    kind = QStringLiteral("The award policy has an error:");
  else if (concerns("student file"))
    kind = QStringLiteral("The student information has an error:");
  else if (dynamic_cast<const WriteError*>(error) != nullptr)
    kind = QStringLiteral("The result files could not be written:");
  else if (dynamic_cast<const SolverError*>(error) != nullptr)
    kind = QStringLiteral("The solver failed:");
  else if (error->is_input_error())
    kind = QStringLiteral("An input file has an error:");
  else
    kind = QStringLiteral("The run failed:");
  std::string text = failure.what();
  if (!where.empty()) text += " (" + where + ")";
  // Only the failure's own text is put on one line, so the break after the heading is the only one
  // in the box text.
  return kind + QLatin1Char('\n') + QString::fromStdString(on_one_line(text));
}

QString failure_informative_text(const std::exception& failure) {
  const auto* error = dynamic_cast<const BursaryError*>(&failure);
  // Advice is given for input errors alone; every other failure gets a null string, which leaves
  // the box without this part.
  if (error && error->is_input_error())
    return QStringLiteral(
        "Nothing was written. Mend the input file it names and press Assign again.");
  return {};
}

}  // namespace bursary
