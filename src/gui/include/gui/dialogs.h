#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace bursary {

struct RunSettings;

/// What a message box shows besides its symbol.
struct Message {
  QString title;
  QString text;
  /// Shown below the text, e.g. the path of the file that was not found; empty: none.
  QString informative;
  /// A second button beside the confirm button, e.g. "Open Folder"; empty: none.
  QString action;
};

/// The modal dialogs the window opens and the desktop services it asks for, behind one interface
/// so that tests can script them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// Lets the user pick one existing file; filters are "Name (patterns)" entries, the first in
  /// force. Returns the chosen path, or empty text when the user cancels.
  virtual QString choose_file(QWidget* parent, const QString& title,
                              const QStringList& filters) = 0;
  /// Lets the user pick a folder. Returns its path, or empty text when the user cancels.
  virtual QString choose_folder(QWidget* parent, const QString& title) = 0;
  /// As choose_file, opening in `folder` (empty: wherever the chooser likes). Unless
  /// overridden, choose_file.
  virtual QString choose_file_in(QWidget* parent, const QString& title, const QStringList& filters,
                                 const QString& folder) {
    static_cast<void>(folder);
    return choose_file(parent, title, filters);
  }
  /// As choose_folder, opening in `folder`. Unless overridden, choose_folder.
  virtual QString choose_folder_in(QWidget* parent, const QString& title, const QString& folder) {
    static_cast<void>(folder);
    return choose_folder(parent, title);
  }
  /// Lets the user change the settings of the next runs; returns true and changes `settings`
  /// when the user confirms. Unless overridden, the modal "Settings" dialog.
  virtual bool edit_settings(QWidget* parent, RunSettings& settings);
  /// Shows a modal error box centred over parent; returns when it is dismissed, true when it was
  /// dismissed with the message's action button.
  virtual bool show_error(QWidget* parent, const Message& message) = 0;
  /// Shows a modal information box, as show_error does.
  virtual bool show_info(QWidget* parent, const Message& message) = 0;
  /// Asks a question with the buttons Yes and No; returns true for Yes.
  virtual bool ask(QWidget* parent, const QString& title, const QString& text) = 0;
  /// Opens a folder in the desktop's file manager.
  virtual void open_folder(const QString& path) = 0;
  /// Shows the modal About box of the program with one confirm button; returns when it is
  /// dismissed. Unless overridden, an information box.
  virtual void show_about(QWidget* parent, const QString& title, const QString& text) {
    show_info(parent, {title, text, QString(), QString()});
  }
};

/// The program's dialogs: Qt's own file choosers and message boxes, and the desktop's services.
class QtDialogs final : public Dialogs {
 public:
  /// Opens QFileDialog::getOpenFileName with no starting folder.
  QString choose_file(QWidget* parent, const QString& title, const QStringList& filters) override;
  /// Opens QFileDialog::getExistingDirectory with no starting folder.
  QString choose_folder(QWidget* parent, const QString& title) override;
  /// A QMessageBox with the critical symbol and an OK button.
  bool show_error(QWidget* parent, const Message& message) override;
  /// A QMessageBox with the information symbol and an OK button.
  bool show_info(QWidget* parent, const Message& message) override;
  /// A QMessageBox with the question symbol; No is the default.
  bool ask(QWidget* parent, const QString& title, const QString& text) override;
  /// QDesktopServices::openUrl on the folder's local URL; when nothing can open it, a box with
  /// the folder's path and a button that copies it (show_folder_path).
  void open_folder(const QString& path) override;
  QString choose_file_in(QWidget* parent, const QString& title, const QStringList& filters,
                         const QString& folder) override;
  QString choose_folder_in(QWidget* parent, const QString& title, const QString& folder) override;
  /// Opens QMessageBox::about, which shows the application's icon.
  void show_about(QWidget* parent, const QString& title, const QString& text) override;
};

/// The box shown when no program can open a folder: its path, selectable, and "Copy Path", which
/// puts the path on the clipboard (the box stays open). Returns when it is dismissed.
void show_folder_path(QWidget* parent, const QString& path);

}  // namespace bursary
