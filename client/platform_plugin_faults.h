#pragma once

#include <QByteArray>
#include <QStringList>

namespace mirel::client {

// Why the Qt platform plug-ins `names` (as Qt names them) could not make a
// window system, where the fault is the plug-in and not its display: a clause
// for each that no plug-in folder holds ("the Qt platform plug-in "wayland" is
// not installed (installed: minimal, offscreen, xcb)") or whose library does
// not load ("... does not load (libxcb-icccm.so.4: file too short)"), joined
// with "; ". Empty when each one loads: then it was the display that could
// not be opened. Looks where Qt looks: QT_QPA_PLATFORM_PLUGIN_PATH, then
// "platforms" in each of the application's library paths. Call it only while
// the application object is being made or lives.
QByteArray platformPluginFaults(const QStringList& names);

}  // namespace mirel::client
