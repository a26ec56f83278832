#pragma once

// The input files a run's result came from, as the Done box and the Summary name them.

#include <QDateTime>
#include <QString>
#include <vector>

namespace bursary {

/// One input file of a run: what it is, its path as given and when it was last changed.
struct InputFile {
  QString role;  // "Student information", "Award policy", "Basic amount policy"
  QString path;
  QDateTime modified;  // invalid when the file could not be looked at
};

/// The three input files of a run, in the order of the window's rows, and its output folder.
struct RunSources {
  std::vector<InputFile> inputs;
  QString folder;
};

/// Looks at the three files as they are now (when the run starts).
RunSources sources_of(const QString& student_file, const QString& award_file,
                      const QString& basic_amount_file, const QString& folder);

/// One line per input file: "Student information: /data/students.csv (changed 2026-12-19 08:03)".
QString sources_text(const RunSources& sources);

}  // namespace bursary
