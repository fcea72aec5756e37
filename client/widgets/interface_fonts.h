#pragma once

#include <QString>

namespace mirel::client {

// The faces the program draws its texts with. Latin text uses the desktop's
// default sans face; Han characters always use a Simplified-Chinese face,
// whatever the locale (fontconfig would otherwise pick the Japanese or the
// Traditional variant of the CJK family for a non-Chinese locale, and the
// program's Chinese texts are Simplified Chinese).
//
// installInterfaceFonts sets the application's default font once, before the
// first window is made; every font of the widget kit starts from that default
// (style::systemFont), so every window of the program follows it. Calling it
// again changes nothing. REQUIRES: a QGuiApplication exists. Main thread only.
void installInterfaceFonts();

// The Simplified-Chinese face in use, or an empty text when none is installed
// (Han characters then fall back to whatever the system offers).
QString simplifiedChineseFamily();

}  // namespace mirel::client
