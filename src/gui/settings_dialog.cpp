/*
 * Keeps the run settings between starts, turns them into solver inputs and lets the user edit them
 * in a dialog. The values travel as one plain struct between the settings store, the dialog's
 * widgets and the inputs of a run. Proof levels are stored and selected by their enumerator
 * number, so those numbers have to stay stable.
 */
#include "gui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <limits>

namespace bursary {
namespace {

// Bounds both the stored value and the spin box, so a limit that loads also fits the box.
constexpr int longest_limit_minutes = 24 * 60;

double relative_gap(Proof proof) {
  switch (proof) {
    case Proof::optimal:
      return RunInputs{}.relative_gap;  // the program's own proof
    case Proof::within_tenth_percent:
      return 1e-3;
    case Proof::within_one_percent:
      return 1e-2;
  }
  // Reached only with a number that is no enumerator; the program's default gap then applies.
  return RunInputs{}.relative_gap;
}

}  // namespace

QString proof_text(Proof proof) {
  switch (proof) {
    case Proof::optimal:
      return QStringLiteral("proven optimal");
    case Proof::within_tenth_percent:
      return QStringLiteral("within 0.1 %");
    case Proof::within_one_percent:
      return QStringLiteral("within 1 %");
  }
  return {};
}

// Starts from the struct's defaults and takes a stored proof or limit only if it is in range; 1500
// minutes, for example, exceeds 1440 and leaves the default limit.
RunSettings load_settings() {
  const QSettings kept;
  RunSettings settings;
  settings.cents = kept.value(QStringLiteral("run/cents"), false).toBool();
  const int proof = kept.value(QStringLiteral("run/proof"), 0).toInt();
  // The test comes before the cast and relies on within_one_percent being the highest enumerator.
  if (proof >= 0 && proof <= static_cast<int>(Proof::within_one_percent))
    settings.proof = static_cast<Proof>(proof);
  const int minutes = kept.value(QStringLiteral("run/time_limit_minutes"), 0).toInt();
  if (minutes >= 0 && minutes <= longest_limit_minutes) settings.time_limit_minutes = minutes;
  return settings;
}

void save_settings(const RunSettings& settings) {
  QSettings kept;
  kept.setValue(QStringLiteral("run/cents"), settings.cents);
  kept.setValue(QStringLiteral("run/proof"), static_cast<int>(settings.proof));
  kept.setValue(QStringLiteral("run/time_limit_minutes"), settings.time_limit_minutes);
  kept.sync();
}

void apply_settings(const RunSettings& settings, RunInputs& inputs) {
  inputs.cents = settings.cents;
  inputs.relative_gap = relative_gap(settings.proof);
  // Zero minutes means no limit, which the inputs express as infinity; 5 minutes become 300
  // seconds.
  inputs.time_limit_seconds = settings.time_limit_minutes > 0
                                  ? 60.0 * settings.time_limit_minutes
                                  : std::numeric_limits<double>::infinity();
}

// Names only what departs from exact amounts, an optimal proof and no limit, and is empty when
// nothing does. Whole cents with a limit of 5 minutes give "Settings: whole cents; at most 5
// minutes per pass".
QString settings_line(const RunSettings& settings) {
  QStringList set;
  if (settings.cents) set << QStringLiteral("whole cents");
  if (settings.proof != Proof::optimal)
    set << QStringLiteral("proven ") + proof_text(settings.proof);
  if (settings.time_limit_minutes > 0)
    set << (settings.time_limit_minutes == 1
                ? QStringLiteral("at most 1 minute per pass")
                : QStringLiteral("at most %1 minutes per pass").arg(settings.time_limit_minutes));
  if (set.isEmpty()) return {};
  return QStringLiteral("Settings: ") + set.join(QStringLiteral("; "));
}

SettingsDialog::SettingsDialog(const RunSettings& settings, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  cents_ = new QCheckBox(QStringLiteral("Write every amount in whole cents"), this);
  cents_->setObjectName(QStringLiteral("centsSetting"));
  cents_->setChecked(settings.cents);
  form->addRow(QStringLiteral("Amounts:"), cents_);
  proof_ = new QComboBox(this);
  proof_->setObjectName(QStringLiteral("proofSetting"));
  // The items stand in enumerator order, because the index is cast from and to Proof.
  for (const Proof p : {Proof::optimal, Proof::within_tenth_percent, Proof::within_one_percent})
    proof_->addItem(proof_text(p));
  proof_->setCurrentIndex(static_cast<int>(settings.proof));
  form->addRow(QStringLiteral("Proof of each pass:"), proof_);
  minutes_ = new QSpinBox(this);
  minutes_->setObjectName(QStringLiteral("timeLimitSetting"));
  minutes_->setRange(0, longest_limit_minutes);
  // Shown in place of the minimum, 0, which apply_settings takes as no limit.
  minutes_->setSpecialValueText(QStringLiteral("none"));
  minutes_->setSuffix(QStringLiteral(" min"));
  minutes_->setValue(settings.time_limit_minutes);
  form->addRow(QStringLiteral("Time limit per pass:"), minutes_);
  layout->addLayout(form);
  auto* note = new QLabel(
      QStringLiteral("A looser proof or a time limit can end a large run sooner; the Done box "
                     "then says how far the result is proven.\nThe settings apply from the next "
                     "Assign and are kept for the next start."),
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

RunSettings SettingsDialog::settings() const {
  // The braces fill RunSettings by position, so this order has to follow its fields.
  return {cents_->isChecked(), static_cast<Proof>(proof_->currentIndex()), minutes_->value()};
}

}  // namespace bursary
