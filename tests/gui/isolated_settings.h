#pragma once

// Keeps the window tests' QSettings away from the real user's: one temporary folder for the
// whole test program, in INI format, under an organisation of its own.

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace window_test {

/// Points every QSettings of this program at a fresh temporary folder; call before the first
/// QSettings is made (idempotent).
inline void isolate_settings() {
  static QTemporaryDir folder;
  static bool done = false;
  if (done) return;
  done = true;
  QCoreApplication::setOrganizationName(QStringLiteral("bursary-tests"));
  QCoreApplication::setApplicationName(QStringLiteral("bursary-tests"));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
}

/// Forgets every kept setting, so that a test starts from the defaults.
inline void clear_settings() {
  isolate_settings();
  QSettings().clear();
}

}  // namespace window_test
