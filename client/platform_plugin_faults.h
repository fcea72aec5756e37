#pragma once

#include <QByteArray>
#include <QStringList>

namespace mirel::client {

// What became of the Qt platform plug-ins `names` (as Qt names them, each
// once) that could not make a window system.
struct PlatformPluginTrial {
    // A clause for each that no plug-in folder holds ("the Qt platform plug-in
    // "wayland" is not installed (installed: minimal, offscreen, xcb)") or
    // whose library does not load ("... does not load (libxcb-icccm.so.4: file
    // too short)"), joined with "; ". Empty when each one loads.
    QByteArray faults;
    // One of them loaded: it was its display that could not be opened.
    bool someLoaded = false;
};

// Looks where Qt looks, and at each file Qt would try: the one in
// QT_QPA_PLATFORM_PLUGIN_PATH first, then the first of "platforms" in the
// application's library paths. A name fails as a plug-in only where every
// file Qt tries for it fails to load. Call it only while the application
// object is being made or lives.
PlatformPluginTrial tryPlatformPlugins(const QStringList& names);

}  // namespace mirel::client
