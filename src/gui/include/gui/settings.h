#pragma once

// The settings of the next runs, chosen before Assign in the "Settings" dialog and kept from one
// start of the program to the next.

#include <QDialog>
#include <QString>

#include "app/run.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace bursary {

/// How far each pass proves its solution before it counts as optimal.
enum class Proof { optimal, within_tenth_percent, within_one_percent };

/// What the next runs are asked for; the defaults are the program's own.
struct RunSettings {
  bool cents = false;            // amounts of the result files in whole cents
  Proof proof = Proof::optimal;  // how far each pass proves
  int time_limit_minutes = 0;    // per pass; 0: no limit
  bool operator==(const RunSettings&) const = default;
};

/// The settings kept under the application's organisation and name (QSettings); the defaults
/// where nothing is kept or a kept value is unreadable.
RunSettings load_settings();
/// Keeps the settings for the next start.
void save_settings(const RunSettings& settings);

/// Puts the settings into a run's inputs: whole cents, the relative gap and the time limit.
void apply_settings(const RunSettings& settings, RunInputs& inputs);

/// The line below the main window's rows: what is set that differs from the defaults, e.g.
/// "Settings: whole cents; proven within 1 %; at most 10 minutes per pass". Empty for the
/// defaults.
QString settings_line(const RunSettings& settings);

/// The text of a proof setting: "proven optimal", "within 0.1 %", "within 1 %".
QString proof_text(Proof proof);

/// The modal "Settings" dialog: whole cents, how far to prove and a time limit per pass, with
/// OK and Cancel (Escape).
class SettingsDialog : public QDialog {
 public:
  SettingsDialog(const RunSettings& settings, QWidget* parent = nullptr);
  /// The settings as the dialog shows them now.
  RunSettings settings() const;

 private:
  QCheckBox* cents_ = nullptr;
  QComboBox* proof_ = nullptr;
  QSpinBox* minutes_ = nullptr;
};

}  // namespace bursary
