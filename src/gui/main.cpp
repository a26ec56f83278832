// bursary: the window program. Builds the main window and runs its event loop until the window
// is closed.

#include "gui/dialogs.h"
#include "gui/main_window.h"

int main(int /*argc*/, char** argv) {
  // The program takes no options: only its name reaches Qt, so no argument changes what it does.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  bursary::BursaryApplication app(qt_argc, qt_argv);
  bursary::QtDialogs dialogs;
  bursary::MainWindow window(dialogs);
  window.show();
  return bursary::BursaryApplication::exec();
}
