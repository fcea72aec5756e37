#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace mirel::client {

// While it lives, Qt's abort when no window system can be opened becomes the
// line `said` on standard error and exit status 1: a start without a display
// is a start that cannot run, not a crash. One at a time, on the main thread,
// around the making of the application object.
class NoDisplayExit {
  public:
    explicit NoDisplayExit(QByteArray said);
    ~NoDisplayExit();
    NoDisplayExit(const NoDisplayExit&) = delete;
    NoDisplayExit& operator=(const NoDisplayExit&) = delete;

  private:
    QtMessageHandler previous_;
};

// Why a window cannot be shown when no display opens, naming what the
// environment points at.
QByteArray noDisplayReason();

// Says why the program does not start where its user sees it: on standard
// error, and, where a display works, in a message box until the user closes
// it (a start from the desktop menu has no terminal). Makes the application
// object itself: call it only while there is none.
void tellWhyNotStarted(int& argc, char** argv, const QString& why);

}  // namespace mirel::client
