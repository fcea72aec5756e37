#pragma once

#include <QMessageBox>
#include <QString>

namespace mirel::client {

// Dresses `box` as the program's own popups are (white panel, dark text, the
// accent-coloured button titled by `buttonKey` without the theme's icon, the
// window's focus ring), with `button` its one button.
void dressMessageBox(QMessageBox& box, QMessageBox::StandardButton button,
                     const QString& buttonKey);

// The program's About box (F1 and the program menu): the icon, the name and
// the installed version, dressed by dressMessageBox. Deletes itself when closed. Main thread only.
QMessageBox* makeAboutBox(QWidget* parent, const QString& shortVersion);

}  // namespace mirel::client
