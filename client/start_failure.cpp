#include "client/start_failure.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/about_box.h"
#include "client/bundle_new.h"
#include "client/models/preference_model.h"
#include "client/platform_plugin_faults.h"
#include "client/widgets/interface_fonts.h"
#include "platform/desktop/linux/posix_preferred_languages.h"

namespace mirel::client {

namespace {
// The NoWindowSystemExit that lives, if any: Qt's message handler is a plain function.
NoWindowSystemExit*& active() {
    static NoWindowSystemExit* exit = nullptr;
    return exit;
}

QString sentenceKey(NotStarted::Kind kind) {
    switch (kind) {
        case NotStarted::Kind::CopyUnreachable:
            return QStringLiteral("另一个副本在运行但无法联系说明");
        case NotStarted::Kind::NoGuard:
            return QStringLiteral("无法确认没有其他副本在运行说明");
        case NotStarted::Kind::LockFolderOpen:
            return QStringLiteral("文件夹 %1 可被其他账户修改说明");
    }
    return {};
}

// Where Qt names each platform plug-in it tried, and how loading it went.
constexpr char pluginCategory[] = "qt.qpa.plugin";

QByteArray environmentValue(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray(name) + " is not set" : QByteArray(name) + "=" + value;
}
}  // namespace

NoWindowSystemExit::NoWindowSystemExit(QByteArray lead, QByteArray tail)
    : lead_(std::move(lead)), tail_(std::move(tail)) {
    Q_ASSERT(!active());
    active() = this;
    previous_ = qInstallMessageHandler(&NoWindowSystemExit::handle);
    previousFilter_ = QLoggingCategory::installFilter(&NoWindowSystemExit::filter);
}

NoWindowSystemExit::~NoWindowSystemExit() {
    // The rules as they were, for every category.
    QLoggingCategory::installFilter(previousFilter_);
    qInstallMessageHandler(previous_);
    active() = nullptr;
    // A window system opened after all: what its plug-ins said stands.
    const std::lock_guard<std::mutex> hold(heldLock_);
    pass(held_);
}

void NoWindowSystemExit::pass(const std::vector<Held>& held) const {
    for (const Held& message : held) {
        if (!message.said)
            continue;
        const QMessageLogContext context(message.file.constData(), message.line,
                                         message.function.constData(),
                                         message.category.constData());
        previous_(message.type, context, message.text);
    }
}

void NoWindowSystemExit::filter(QLoggingCategory* category) {
    NoWindowSystemExit* self = active();
    if (self->previousFilter_)
        self->previousFilter_(category);
    if (std::strcmp(category->categoryName(), pluginCategory) != 0)
        return;
    // A plug-in not installed is told as a warning, one that does not load as info.
    unsigned off = 0;
    for (const QtMsgType type : {QtInfoMsg, QtWarningMsg}) {
        if (!category->isEnabled(type))
            off |= 1u << type;
        category->setEnabled(type, true);
    }
    self->pluginLinesOff_ = off;
}

void NoWindowSystemExit::exitWithoutWindowSystem(const QString& fatal) {
    std::vector<Held> held;
    {
        const std::lock_guard<std::mutex> hold(heldLock_);
        held = held_;
    }
    // Qt names each platform plug-in it tried where it tells how loading it went.
    static const QRegularExpression tried(QStringLiteral("platform plugin \"([^\"]+)\""));
    QStringList names;
    for (const Held& message : held) {
        if (message.category != pluginCategory)
            continue;
        if (const QRegularExpressionMatch name = tried.match(message.text); name.hasMatch())
            names << name.captured(1);
    }
    names.removeDuplicates();
    const PlatformPluginTrial trial = tryPlatformPlugins(names);
    QByteArrayList why;
    if (!trial.faults.isEmpty())
        why << trial.faults;
    // Qt's words where it gave up on every plug-in; any other last word is a
    // plug-in's own, which stopped the start for a reason our sentence cannot know.
    const bool qtGaveUp =
        fatal.contains(QLatin1String("no Qt platform plugin could be initialized"));
    if (!qtGaveUp)
        why << "no window system could be opened (Qt: " + fatal.trimmed().toLocal8Bit() + ")";
    else if (trial.someLoaded || names.isEmpty())
        why << noDisplayReason();
    // Each plug-in loaded and found no display: Qt's own text would tell of
    // plug-ins and reinstalling, ours tells of the display.
    if (!trial.faults.isEmpty() || !qtGaveUp)
        pass(held);
    std::fprintf(stderr, "%s\n", (lead_ + why.join("; ") + tail_).constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void NoWindowSystemExit::handle(QtMsgType type, const QMessageLogContext& context,
                                const QString& text) {
    NoWindowSystemExit* self = active();
    if (type == QtFatalMsg)
        self->exitWithoutWindowSystem(text);
    // What a platform plug-in says while it tries the display waits: where
    // the display is what failed, it tells the same as a broken install.
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        const std::lock_guard<std::mutex> hold(self->heldLock_);
        const bool said = !((self->pluginLinesOff_ & (1u << type)) &&
                            std::strcmp(context.category, pluginCategory) == 0);
        self->held_.push_back(
            {type, context.file, context.line, context.function, context.category, text, said});
        return;
    }
    self->previous_(type, context, text);
}

QByteArray noDisplayReason() {
    return "no display could be opened (" + environmentValue("DISPLAY") + ", " +
           environmentValue("WAYLAND_DISPLAY") + ")";
}

std::unique_ptr<QMessageBox> makeNotStartedBox(const NotStarted& why) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(localizedString(QStringLiteral("Corvane网络客户端")));
    // Folders and accounts are shown as they are, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(localizedString(QStringLiteral("Corvane网络客户端未能启动")));
    QString sentence = localizedString(sentenceKey(why.kind));
    if (why.kind == NotStarted::Kind::LockFolderOpen)
        sentence = sentence.arg(why.folder);
    // The reason as the guard gave it stays for an administrator.
    box->setInformativeText(sentence + QStringLiteral("\n\n") +
                            localizedString(QStringLiteral("详细信息：")) + QLatin1Char('\n') +
                            why.reason);
    // setTextFormat reaches the headline only.
    if (auto* detail = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        detail->setTextFormat(Qt::PlainText);
    dressMessageBox(*box, QMessageBox::Close, QStringLiteral("关闭"));
    QAbstractButton* close = box->button(QMessageBox::Close);
    box->setDefaultButton(qobject_cast<QPushButton*>(close));
    box->setEscapeButton(close);
    close->setFocus();
    return box;
}

void tellWhyNotStarted(int& argc, char** argv, const QString& identifier, const NotStarted& why) {
    std::fprintf(stderr, "VelmoraClient: not started: %s\n", why.reason.toLocal8Bit().constData());
    std::fflush(stderr);
    // Standard error was the one place to say it when no display works.
    NoWindowSystemExit noWindowSystem("VelmoraClient: ", " to show this in a window");
    QApplication application(argc, argv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;  // no one sees a window there
    installInterfaceFonts();
    // The language as the running program would choose it; the settings are
    // only read (a copy may be running and writing them).
    const desktop::PosixPreferredLanguages languages;
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, identifier);
    BundleNew bundle(languages.list().value(0));
    bundle.setLanguages(PreferenceModel::languageIn(settings, languages));
    makeNotStartedBox(why)->exec();
}

}  // namespace mirel::client
