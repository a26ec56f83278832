/*
 * Notes which files a run reads and when each was last changed, and later writes those notes as
 * text. The main window calls sources_of just before it starts the worker, so the times are those
 * at the start of the run.
 */
#include "gui/run_sources.h"

#include <QFileInfo>
#include <QStringList>

namespace bursary {

RunSources sources_of(const QString& student_file, const QString& award_file,
                      const QString& basic_amount_file, const QString& folder) {
  RunSources sources;
  sources.folder = folder;
  auto add = [&](const char* role, const QString& path) {
    const QFileInfo info(path);
    // A file that does not exist is still listed, with a null time; sources_text tests isValid and
    // then leaves out the "(changed ...)" part.
    sources.inputs.push_back(
        {QString::fromLatin1(role), path, info.exists() ? info.lastModified() : QDateTime()});
  };
  add("Student information", student_file);
  add("Award policy", award_file);
  add("Basic amount policy", basic_amount_file);
  return sources;
}

QString sources_text(const RunSources& sources) {
  QStringList lines;
  for (const InputFile& input : sources.inputs) {
    QString line = input.role + QStringLiteral(": ") + input.path;
    if (input.modified.isValid())
      line += QStringLiteral(" (changed ") +
              input.modified.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QLatin1Char(')');
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace bursary
