// bursary: the window program. Builds the main window and runs its event loop until the window
// is closed.

#include "app/run.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "version.h"

int main(int /*argc*/, char** argv) {
  bursary::keep_freed_memory();
  // The program takes no options: only its name reaches Qt, so no argument changes what it does.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  bursary::BursaryApplication app(qt_argc, qt_argv);
  bursary::BursaryApplication::setApplicationVersion(QString::fromLatin1(bursary::version));
  // Ties the window to its menu entry (bursary.desktop) for the desktop's icon and task list.
  bursary::BursaryApplication::setDesktopFileName(QStringLiteral("bursary"));
  bursary::QtDialogs dialogs;
  bursary::MainWindow window(dialogs);
  window.show();
  return bursary::BursaryApplication::exec();
}
