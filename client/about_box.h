#pragma once

#include <QMessageBox>
#include <QString>

namespace mirel::client {

// The program's About box (F1 and the program menu): the icon, the name and
// the installed version, dressed as the program's own popups are (white
// panel, dark text, the accent-coloured button, the window's focus ring).
// Deletes itself when closed. Main thread only.
QMessageBox* makeAboutBox(QWidget* parent, const QString& shortVersion);

}  // namespace mirel::client
