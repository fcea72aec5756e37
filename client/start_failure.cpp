#include "client/start_failure.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace mirel::client {

namespace {
// What the one NoDisplayExit says; Qt's message handler is a plain function.
QByteArray& noDisplaySaid() {
    static QByteArray said;
    return said;
}
QtMessageHandler& forwardTo() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void exitWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        forwardTo()(type, context, text);
        return;
    }
    // Qt's own text tells of plug-ins and reinstalling; ours of the display.
    std::fprintf(stderr, "%s\n", noDisplaySaid().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

QByteArray environmentValue(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray(name) + " is not set" : QByteArray(name) + "=" + value;
}
}  // namespace

NoDisplayExit::NoDisplayExit(QByteArray said) {
    noDisplaySaid() = std::move(said);
    previous_ = qInstallMessageHandler(exitWithoutDisplay);
    forwardTo() = previous_;
}

NoDisplayExit::~NoDisplayExit() {
    qInstallMessageHandler(previous_);
}

QByteArray noDisplayReason() {
    return "no display could be opened (" + environmentValue("DISPLAY") + ", " +
           environmentValue("WAYLAND_DISPLAY") + ")";
}

void tellWhyNotStarted(int& argc, char** argv, const QString& why) {
    std::fprintf(stderr, "VelmoraClient: not started: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    // Standard error was the one place to say it when no display works.
    NoDisplayExit noDisplay("VelmoraClient: " + noDisplayReason() + " to show this in a window");
    QApplication application(argc, argv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;  // no one sees a window there
    QMessageBox box(QMessageBox::Critical, QStringLiteral("VelmoraClient"),
                    QStringLiteral("VelmoraClient was not started."), QMessageBox::Close);
    box.setInformativeText(why);
    box.exec();
}

}  // namespace mirel::client
