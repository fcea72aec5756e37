#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mirel::client {

// While it lives, Qt's abort when no window system can be opened becomes one
// line on standard error and exit status 1: a start without a display is a
// start that cannot run, not a crash. The line is `lead`, why, and `tail`.
// Where a platform plug-in that Qt tried is not installed or does not load,
// why names that plug-in (tryPlatformPlugins), after what the platform
// plug-ins said in Qt's words, and adds noDisplayReason() where another one
// loaded and could not reach its display. Where each plug-in loaded and could
// not reach its display, why is noDisplayReason(), alone, and what the
// plug-ins said of it is held back. Where a plug-in stopped the start for a
// reason of its own (eglfs without a DRM device), why gives Qt's words. What
// the plug-ins say (logging categories "qt.qpa.*") waits until then, and is
// said when the window system opens after all, at its end; other messages
// pass at once. Qt's lines that name each plug-in tried are read even where
// logging rules turn them off, and then never said. One at a time, on the
// main thread, around the making of the application object.
class NoWindowSystemExit {
  public:
    NoWindowSystemExit(QByteArray lead, QByteArray tail);
    ~NoWindowSystemExit();
    NoWindowSystemExit(const NoWindowSystemExit&) = delete;
    NoWindowSystemExit& operator=(const NoWindowSystemExit&) = delete;

  private:
    struct Held {
        QtMsgType type;
        QByteArray file;
        int line;
        QByteArray function;
        QByteArray category;
        QString text;
        bool said;  // false for a line the logging rules turn off
    };
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    // Turns on, where the rules turn them off, the lines that name each
    // platform plug-in tried.
    static void filter(QLoggingCategory* category);
    // Says `held` as it would have been said.
    void pass(const std::vector<Held>& held) const;
    // `fatal`: Qt's last word.
    [[noreturn]] void exitWithoutWindowSystem(const QString& fatal);

    QByteArray lead_;
    QByteArray tail_;
    QtMessageHandler previous_ = nullptr;
    QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
    // A bit (1 << type) for each type of the plug-in lines that the rules turn off.
    std::atomic<unsigned> pluginLinesOff_ = 0;
    std::mutex heldLock_;  // guards held_: Qt may log from any thread
    std::vector<Held> held_;
};

// Why a window cannot be shown when no display opens, naming what the
// environment points at.
QByteArray noDisplayReason();

// Why a start cannot run.
struct NotStarted {
    enum class Kind {
        CopyUnreachable,  // another copy runs and could not be asked to come forward
        NoGuard,          // no way to make sure that no other copy runs
        LockFolderOpen,   // the same, because other accounts may change `folder`
    };
    Kind kind;
    // As standard error says it: English, naming folders and accounts for an
    // administrator.
    QString reason;
    QString folder;
};

// The box that tells the user, in the language of the installed translator:
// a sentence of their own language, and under it the reason. Return and Escape
// close it; its Close button has the focus.
std::unique_ptr<QMessageBox> makeNotStartedBox(const NotStarted& why);

// Says why the program does not start where its user sees it: on standard
// error, and, where a display works, in makeNotStartedBox until the user
// closes it (a start from the desktop menu has no terminal), in the language
// chosen in the settings of `identifier`, else the system's. Reads nothing
// else and writes nothing. Makes the application object itself: call it only
// while there is none.
void tellWhyNotStarted(int& argc, char** argv, const QString& identifier, const NotStarted& why);

}  // namespace mirel::client
