#include "gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace bursary {

QString QtDialogs::choose_file(QWidget* parent, const QString& title, const QStringList& filters) {
  // With no selected filter given, the chooser opens with the first filter in force.
  return QFileDialog::getOpenFileName(parent, title, QString(), filters.join(QStringLiteral(";;")));
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::show_about(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::about(parent, title, text);
}

}  // namespace bursary
