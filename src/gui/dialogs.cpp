#include "gui/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace bursary {
namespace {

bool show_box(QMessageBox::Icon icon, QWidget* parent, const Message& message) {
  // Parented to the window, the box opens centred over it wherever the window is now.
  QMessageBox box(icon, message.title, message.text, QMessageBox::Ok, parent);
  box.setInformativeText(message.informative);
  QPushButton* action =
      message.action.isEmpty() ? nullptr : box.addButton(message.action, QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  return action != nullptr && box.clickedButton() == action;
}

}  // namespace

QString QtDialogs::choose_file(QWidget* parent, const QString& title, const QStringList& filters) {
  // With no selected filter given, the chooser opens with the first filter in force.
  return QFileDialog::getOpenFileName(parent, title, QString(), filters.join(QStringLiteral(";;")));
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

bool QtDialogs::show_error(QWidget* parent, const Message& message) {
  return show_box(QMessageBox::Critical, parent, message);
}

bool QtDialogs::show_info(QWidget* parent, const Message& message) {
  return show_box(QMessageBox::Information, parent, message);
}

bool QtDialogs::ask(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::open_folder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtDialogs::show_about(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::about(parent, title, text);
}

}  // namespace bursary
