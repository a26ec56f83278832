// bursary: the window program. Builds the main window and runs its event loop until the window
// is closed. "--version" and "--help" are answered on the standard output without a window.

#include <cstring>
#include <iostream>

#include "app/run.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "version.h"

int main(int argc, char** argv) {
  // Answered before anything of Qt is made, so that they need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "bursary " << bursary::version << '\n';
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "Usage: bursary [--version | --help]\n\n"
                   "Opens the Bursary window: pick the student information table, the award\n"
                   "policy table and the basic amount policy table, press Assign and choose the\n"
                   "output folder. The results are written as result.csv, remainder.csv and\n"
                   "eligibilities.csv. For runs without a window, see bursary-cli --help.\n";
      return 0;
    }
  }
  bursary::keep_freed_memory();
  // Any other argument is ignored: only the program's name reaches Qt.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  bursary::BursaryApplication app(qt_argc, qt_argv);
  bursary::BursaryApplication::setApplicationVersion(QString::fromLatin1(bursary::version));
  // The settings of the next runs are kept under these names (QSettings).
  bursary::BursaryApplication::setOrganizationName(QStringLiteral("Bursary"));
  bursary::BursaryApplication::setApplicationName(QStringLiteral("bursary"));
  // Ties the window to its menu entry (bursary.desktop) for the desktop's icon and task list.
  bursary::BursaryApplication::setDesktopFileName(QStringLiteral("bursary"));
  bursary::QtDialogs dialogs;
  bursary::MainWindow window(dialogs);
  window.show();
  return bursary::BursaryApplication::exec();
}
