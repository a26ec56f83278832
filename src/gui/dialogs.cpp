#include "gui/dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <algorithm>

#include "gui/settings.h"

namespace bursary {
namespace {

// A message box wraps its texts at about 500 pixels; a path or the line of figures reads better
// on one line, so the box is made as wide as its longest line, up to a limit.
void widen_for_lines(QMessageBox& box, const QString& texts) {
  constexpr int widest = 900;  // pixels, whatever the lines
  constexpr int icon_and_margins = 100;
  int longest = 0;
  for (const QString& line : texts.split(QLatin1Char('\n')))
    longest = std::max(longest, box.fontMetrics().horizontalAdvance(line));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(std::min(longest + icon_and_margins, widest), 0,
                                QSizePolicy::Minimum, QSizePolicy::Expanding),
                grid->rowCount(), 0, 1, grid->columnCount());
}

bool show_box(QMessageBox::Icon icon, QWidget* parent, const Message& message) {
  // Parented to the window, the box opens centred over it wherever the window is now.
  QMessageBox box(icon, message.title, message.text, QMessageBox::Ok, parent);
  box.setInformativeText(message.informative);
  QPushButton* action =
      message.action.isEmpty() ? nullptr : box.addButton(message.action, QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  // Escape closes the box as OK does, also when it has an action button beside OK.
  box.setEscapeButton(QMessageBox::Ok);
  widen_for_lines(box, message.text + QLatin1Char('\n') + message.informative);
  box.exec();
  return action != nullptr && box.clickedButton() == action;
}

}  // namespace

bool Dialogs::edit_settings(QWidget* parent, RunSettings& settings) {
  SettingsDialog dialog(settings, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  settings = dialog.settings();
  return true;
}

void show_folder_path(QWidget* parent, const QString& path) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Open Folder"),
                  QStringLiteral("No program could open the folder. Its path:"), QMessageBox::Ok,
                  parent);
  box.setInformativeText(path);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPushButton* copy = box.addButton(QStringLiteral("Copy Path"), QMessageBox::ActionRole);
  // Copying keeps the box open, so that the user sees the path while pasting it elsewhere.
  copy->disconnect();
  QObject::connect(copy, &QPushButton::clicked, &box,
                   [path] { QGuiApplication::clipboard()->setText(path); });
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  widen_for_lines(box, path);
  box.exec();
}

QString QtDialogs::choose_file_in(QWidget* parent, const QString& title, const QStringList& filters,
                                  const QString& folder) {
  return QFileDialog::getOpenFileName(parent, title, folder, filters.join(QStringLiteral(";;")));
}

QString QtDialogs::choose_folder_in(QWidget* parent, const QString& title, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, title, folder);
}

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
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    show_folder_path(QApplication::activeWindow(), path);
}

void QtDialogs::show_about(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::about(parent, title, text);
}

}  // namespace bursary
