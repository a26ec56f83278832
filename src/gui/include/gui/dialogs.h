#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace bursary {

/// The modal dialogs the window opens, behind one interface so that tests can script them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// Lets the user pick one existing file; filters are "Name (patterns)" entries, the first in
  /// force. Returns the chosen path, or empty text when the user cancels.
  virtual QString choose_file(QWidget* parent, const QString& title,
                              const QStringList& filters) = 0;
  /// Lets the user pick a folder. Returns its path, or empty text when the user cancels.
  virtual QString choose_folder(QWidget* parent, const QString& title) = 0;
  /// Shows a modal error box with one confirm button; returns when it is dismissed.
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  /// Shows a modal information box with one confirm button; returns when it is dismissed.
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
  /// Shows the modal About box of the program with one confirm button; returns when it is
  /// dismissed. Unless overridden, an information box.
  virtual void show_about(QWidget* parent, const QString& title, const QString& text) {
    show_info(parent, title, text);
  }
};

/// The program's dialogs: Qt's own file choosers and message boxes.
class QtDialogs final : public Dialogs {
 public:
  /// Opens QFileDialog::getOpenFileName with no starting folder.
  QString choose_file(QWidget* parent, const QString& title, const QStringList& filters) override;
  /// Opens QFileDialog::getExistingDirectory with no starting folder.
  QString choose_folder(QWidget* parent, const QString& title) override;
  /// Opens QMessageBox::critical.
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  /// Opens QMessageBox::information.
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  /// Opens QMessageBox::about, which shows the application's icon.
  void show_about(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace bursary
