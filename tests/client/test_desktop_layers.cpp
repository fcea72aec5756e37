// The Linux desktop layers that can be exercised without a desktop session:
// XDG autostart, the state directory, the installed configuration file, the
// move of an earlier build's files, the language tags of POSIX locales, URL
// opening's refusals and the one-copy guard.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QLibraryInfo>
#include <QtTest>
#include <cstring>
#include <functional>
#include <optional>

#include "client/linux_tunnel_control.h"
#include "client/shell_settings.h"
#include "mirel/base/file_lock.h"
#include "platform/desktop/linux/desktop_url_opener.h"
#include "platform/desktop/linux/installed_config_resource.h"
#include "platform/desktop/linux/legacy_files.h"
#include "platform/desktop/linux/local_instance_guard.h"
#include "platform/desktop/linux/owner_only_paths.h"
#include "platform/desktop/linux/posix_preferred_languages.h"
#include "platform/desktop/linux/xdg_autostart.h"
#include "platform/desktop/linux/xdg_state_directory.h"
#include "tests/client/fakes.h"

using namespace mirel::desktop;

namespace {
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Another local account (nobody, unless `uid` and `gid` name another) in a
// child process: `place` runs as that account and puts something at a name;
// after go(), `check` says what became of it. Both use system calls only (the
// parent has threads) and answer one byte.
class OtherAccount {
  public:
    OtherAccount(const std::function<char()>& place, const std::function<char()>& check,
                 uid_t uid = 65534, gid_t gid = 65534) {
        int answers[2], go[2];
        if (::pipe2(answers, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char placed = 'f';
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                ::setresuid(uid, uid, uid) == 0)
                placed = place();
            [[maybe_unused]] ssize_t n = ::write(answers[1], &placed, 1);
            char byte;
            n = ::read(go[0], &byte, 1);
            const char checked = check();
            n = ::write(answers[1], &checked, 1);
            ::_exit(0);
        }
        ::close(answers[1]);
        ::close(go[0]);
        answers_ = answers[0];
        go_ = go[1];
        char byte = 0;
        placed_ = ::read(answers_, &byte, 1) == 1 && byte == 'y';
    }
    ~OtherAccount() {
        ::close(answers_);
        ::close(go_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool placed() const { return placed_; }
    pid_t pid() const { return pid_; }
    char check() {
        const char byte = 'g';
        char answer = 0;
        if (::write(go_, &byte, 1) != 1 || ::read(answers_, &answer, 1) != 1)
            return 0;
        return answer;
    }

  private:
    pid_t pid_ = -1;
    int answers_ = -1, go_ = -1;
    bool placed_ = false;
};

sockaddr_un unixAddress(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    return address;
}

// A listener at `path` (from the calling account), and after go() whether any
// "reopen" reached it: 'r' when one did, 'n' when none.
struct Listener {
    QByteArray path;
    int fd = -1;
    char place() {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_un address = unixAddress(path);
        return fd >= 0 &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                           0 &&
                       ::listen(fd, 8) == 0
                   ? 'y'
                   : 'f';
    }
    char check() const {
        for (;;) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return 'n';
            pollfd p{peer, POLLIN, 0};
            char data[16] = {};
            if (::poll(&p, 1, 1000) == 1 && ::read(peer, data, sizeof data) > 0 &&
                std::strncmp(data, "reopen", 6) == 0)
                return 'r';
            ::close(peer);
        }
    }
};

// The desktop program's lock for the account whose home is `home`.
QString programLock(const QString& home) {
    const QString id = mirel::client::ShellSettings::production().bundleIdentifier;
    return home + "/.local/state/" + id + ".lock";
}

// The environment of a start whose home and XDG folders lie in `base`, with
// `runtime` as its runtime folder, or none when empty.
QProcessEnvironment programEnvironment(const QString& base, const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("HOME", base);
    env.insert("XDG_CONFIG_HOME", base + "/config");
    env.insert("XDG_STATE_HOME", base + "/state");
    env.insert("VELMORA_TUNNEL", "/bin/false");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Starts the desktop program with `env` in a mount namespace of its own, where
// the home that the user database names for the account is `home`: the starts
// of one test share it, and the real one is never touched.
void startInAccountHome(QProcess& program, const QString& home, const QProcessEnvironment& env) {
    const passwd* account = ::getpwuid(::geteuid());
    const QByteArray from = QFile::encodeName(home);
    const QByteArray to = account && account->pw_dir ? QByteArray(account->pw_dir) : QByteArray();
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([from, to] {
        if (to.isEmpty() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(121);
    });
    program.start(VELMORA_CLIENT, {});
}

// A local account made for one test with useradd (a unique name), removed
// with its home and its own group at the end.
class TestAccount {
  public:
    TestAccount(QString name, const QStringList& options) : name_(std::move(name)) {
        made_ = QProcess::execute("useradd", options + QStringList{name_}) == 0;
        const passwd* entry = made_ ? ::getpwnam(name_.toLocal8Bit().constData()) : nullptr;
        if (entry) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
            home_ = QFile::decodeName(entry->pw_dir);
        }
        made_ = entry != nullptr;
    }
    ~TestAccount() { QProcess::execute("userdel", {"-r", name_}); }
    bool made() const { return made_; }
    const QString& name() const { return name_; }
    const QString& home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Runs `program` as this account with umask 002 (a user-private-group
    // system's) and `env`; with `othersHidden`, /proc shows it no process of
    // another account (hidepid=invisible), as some hardened machines mount it.
    void start(QProcess& process, const QString& program, const QStringList& arguments,
               const QProcessEnvironment& env, bool othersHidden = false) const {
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([uid, gid, othersHidden] {
            if (othersHidden &&
                (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                         "hidepid=invisible") != 0))
                ::_exit(122);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(121);
            ::umask(002);
        });
        process.start(program, arguments);
    }
    // The environment of a start of this account: its home, no display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert("HOME", home_);
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMORA_TUNNEL", "/bin/false");
        return env;
    }
    // Whether the account made its ~/.local/state as it would (umask 002).
    bool makesStateFolder() const {
        QProcess make;
        start(make, "/bin/mkdir", {"-p", home_ + "/.local/state"}, environment());
        return make.waitForFinished(10000) && make.exitStatus() == QProcess::NormalExit &&
               make.exitCode() == 0;
    }

  private:
    QString name_;
    QString home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

// A local group made for one test with groupadd (a unique name), removed at
// the end.
class TestGroup {
  public:
    explicit TestGroup(QString name) : name_(std::move(name)) {
        made_ = QProcess::execute("groupadd", {name_}) == 0;
    }
    ~TestGroup() {
        if (made_)
            QProcess::execute("groupdel", {name_});
    }
    bool made() const { return made_; }
    const QString& name() const { return name_; }

  private:
    QString name_;
    bool made_ = false;
};

// Whether the desktop program `program`, whose state folder is `stateHome`,
// comes up and keeps running: up once it writes its log, its guard taken.
bool isUp(QProcess& program, const QString& stateHome) {
    const QString id = mirel::client::ShellSettings::production().bundleIdentifier;
    QFile log(stateHome + "/" + id + "/agent.log");
    QDeadlineTimer deadline(20000);
    while (program.state() == QProcess::Running && !deadline.hasExpired()) {
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("App start"))
            return program.state() == QProcess::Running;
        log.close();
        program.waitForFinished(100);
    }
    return false;
}

// Waits up to `ms` for `process` to end; kills it when it does not.
bool endsWithin(QProcess& process, int ms) {
    if (process.waitForFinished(ms))
        return true;
    process.kill();
    process.waitForFinished();
    return false;
}

// An X server of the test's own, on a display number it picks free, without a
// window manager or a tray.
class OwnDisplay {
  public:
    OwnDisplay() {
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QByteArray number;
        QDeadlineTimer deadline(15000);
        while (xvfb_.waitForStarted(10000) && !number.contains('\n') && !deadline.hasExpired() &&
               xvfb_.state() == QProcess::Running) {
            xvfb_.waitForReadyRead(100);
            number += xvfb_.readAllStandardOutput();
        }
        if (number.contains('\n'))
            name_ = ":" + QString::fromLatin1(number.trimmed());
    }
    ~OwnDisplay() {
        xvfb_.terminate();
        endsWithin(xvfb_, 10000);
    }
    // ":N", or empty when the server did not come up.
    const QString& name() const { return name_; }

  private:
    QProcess xvfb_;
    QString name_;
};

// A display name that no X server serves: neither a socket in /tmp/.X11-unix
// nor an abstract one of that name listens.
QString deadDisplay() {
    QFile sockets("/proc/net/unix");
    const QByteArray listed = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    for (int number = 977; number < 1100; ++number) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        if (!QFile::exists(QFile::decodeName(socket)) && !listed.contains(socket + '\n'))
            return ":" + QString::number(number);
    }
    return {};
}
}  // namespace

class DesktopLayersTest : public QObject {
    Q_OBJECT
  private slots:
    void autostartAddsOneEntryAndRemovesEveryEntryOfTheProgram();
    void autostartReadsQuotedExecLines_data();
    void autostartReadsQuotedExecLines();
    void stateDirectoryIsCreatedOwnerOnly();
    void stateDirectoryFailureIsReported();
    void missingFoldersAreCreatedOwnerOnly();
    void settingsFileIsOwnerOnly();
    void configResourceIsFoundBesideTheProgramOrInShare();
    void helperAndItsInstallFollowWhereTheProgramRuns();
    void earlierFilesMoveOnceAndCurrentOnesWin();
    void rememberedPasswordMovesToTheCurrentService();
    void localeTags_data();
    void localeTags();
    void preferredLanguageList();
    void urlOpenerRefusesNonWebSchemes();
    void initTestCase();
    void cleanupTestCase();
    void secondCopyAsksTheFirstToReopen();
    void anotherAccountAtTheSharedNameNeitherStopsNorDoublesTheProgram_data();
    void anotherAccountAtTheSharedNameNeitherStopsNorDoublesTheProgram();
    void aListenerOfAnotherAccountIsNeverAskedToReopen();
    void aGuardThatCannotBeTakenSaysWhy_data();
    void aGuardThatCannotBeTakenSaysWhy();
    void aFolderTooLongForASocketStillKeepsOneCopy();
    void aCopyThatCannotBeReachedIsNamed_data();
    void aCopyThatCannotBeReachedIsNamed();
    void aStartThatCannotRunSaysWhy_data();
    void aStartThatCannotRunSaysWhy();
    void aStartFromAnotherEnvironmentFindsTheRunningCopy_data();
    void aStartFromAnotherEnvironmentFindsTheRunningCopy();
    void aCopyWhoseLockIsRemovedStaysTheOneCopy_data();
    void aCopyWhoseLockIsRemovedStaysTheOneCopy();
    void aUmask002UserWithAPrivateGroupStartsTheProgram_data();
    void aUmask002UserWithAPrivateGroupStartsTheProgram();
    void aLockOfAnotherAccountIsNamedAtOnce_data();
    void aLockOfAnotherAccountIsNamedAtOnce();
    void aStartThatCannotRunShowsWhyOnTheDisplay();
    void whatKeepsTheWindowsFromOpeningIsNamed_data();
    void whatKeepsTheWindowsFromOpeningIsNamed();
    void aStartWithoutATrayHostPrintsNoQtWarning();
    void rootWithAUsersHomeLeavesItToTheUser_data();
    void rootWithAUsersHomeLeavesItToTheUser();
    void aFolderOfRootsInTheHomeIsNamedWithWhatGivesItBack_data();
    void aFolderOfRootsInTheHomeIsNamedWithWhatGivesItBack();

  private:
    QString guardId() const {
        return QStringLiteral("com.example.velmora.test%1").arg(QCoreApplication::applicationPid());
    }
    QTemporaryDir runtime_;
    QTemporaryDir account_;  // the account home of the guards made here
    QByteArray savedRuntime_;
};

// The one-copy guard's folder: a private runtime folder of the test's own.
void DesktopLayersTest::initTestCase() {
    QVERIFY(runtime_.isValid() && account_.isValid());
    QVERIFY(::chmod(runtime_.path().toLocal8Bit().constData(), 0700) == 0);
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
}

void DesktopLayersTest::cleanupTestCase() {
    if (savedRuntime_.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
}

void DesktopLayersTest::autostartAddsOneEntryAndRemovesEveryEntryOfTheProgram() {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("autostart");
    const QString program = tmp.filePath("bin dir/VelmoraClient");
    XdgAutostart items(dir, "com.example.velmora", "VelmoraClient", program);
    QVERIFY(!items.isEnabled());  // the directory does not even exist

    items.setEnabled(true);
    items.setEnabled(true);
    QVERIFY(items.isEnabled());
    QCOMPARE(QDir(dir).entryList({"*.desktop"}), QStringList{"com.example.velmora.desktop"});
    QFile entry(dir + "/com.example.velmora.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY2(text.contains("\nIcon=com.example.velmora\n"), text.constData());
    entry.close();

    // Another copy of our entry, an entry of another program, and a disabled one.
    writeFile(dir + "/copy.desktop",
              "[Desktop Entry]\nType=Application\nExec=\"" + program.toUtf8() + "\" --tray\n");
    writeFile(dir + "/other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n");
    items.setEnabled(false);
    QVERIFY(!items.isEnabled());
    QCOMPARE(QDir(dir).entryList({"*.desktop"}), QStringList{"other.desktop"});

    writeFile(dir + "/hidden.desktop",
              "[Desktop Entry]\nExec=" + program.toUtf8().replace(" ", "\\s") + "\nHidden=true\n");
    QVERIFY(!items.isEnabled());
}

void DesktopLayersTest::autostartReadsQuotedExecLines_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/opt/v/VelmoraClient --x"
                           << "/opt/v/VelmoraClient";
    QTest::newRow("quoted blank") << "\"/opt/my v/VelmoraClient\" %U"
                                  << "/opt/my v/VelmoraClient";
    QTest::newRow("escaped quote") << "\"/opt/a\\\"b/c\""
                                   << "/opt/a\"b/c";
    QTest::newRow("leading blanks") << "   /bin/x"
                                    << "/bin/x";
    QTest::newRow("empty") << ""
                           << "";
}

void DesktopLayersTest::autostartReadsQuotedExecLines() {
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(XdgAutostart::programOfExec(exec), program);
}

void DesktopLayersTest::stateDirectoryIsCreatedOwnerOnly() {
    QTemporaryDir tmp;
    XdgStateDirectory store("com.example.velmora", tmp.filePath("state"));
    const auto result = store.ensure();
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.path, tmp.filePath("state/com.example.velmora"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(result.path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // An existing directory with wider rights is narrowed.
    QCOMPARE(::chmod(QFile::encodeName(result.path).constData(), 0755), 0);
    QVERIFY(store.ensure().error.isEmpty());
    QCOMPARE(::stat(QFile::encodeName(result.path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

void DesktopLayersTest::stateDirectoryFailureIsReported() {
    QTemporaryDir tmp;
    // A file where the directory should be: fails for root as well.
    writeFile(tmp.filePath("state"), "not a directory");
    const auto blocked = XdgStateDirectory("com.example.velmora", tmp.filePath("state")).ensure();
    QVERIFY(blocked.path.isEmpty());
    QVERIFY(!blocked.error.isEmpty());

    QDir().mkpath(tmp.filePath("s2"));
    writeFile(tmp.filePath("s2/com.example.velmora"), "file");
    const auto notDir = XdgStateDirectory("com.example.velmora", tmp.filePath("s2")).ensure();
    QVERIFY(notDir.path.isEmpty());
    QVERIFY(notDir.error.contains("not a directory"));

    QVERIFY(!XdgStateDirectory("../escape", tmp.path()).ensure().error.isEmpty());
}

namespace {
int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Runs the body under the common umask 022, which leaves group and others
// their read bits on whatever is created without an explicit narrower mode.
struct CommonUmask {
    CommonUmask() : saved(::umask(022)) {}
    ~CommonUmask() { ::umask(saved); }
    mode_t saved;
};
}  // namespace

void DesktopLayersTest::missingFoldersAreCreatedOwnerOnly() {
    // A fresh account: no ~/.local yet. The state directory and the autostart
    // folder make what is missing above them, each 0700 as the XDG rules ask.
    const CommonUmask umask;
    QTemporaryDir tmp;
    const QString home = tmp.filePath("home");
    const auto state = XdgStateDirectory("com.example.velmora", home + "/.local/state").ensure();
    QVERIFY2(state.error.isEmpty(), qPrintable(state.error));
    for (const QString& folder : {home, home + "/.local", home + "/.local/state", state.path})
        QCOMPARE(modeOf(folder), 0700);

    XdgAutostart(home + "/.config/autostart", "com.example.velmora", "VelmoraClient",
                 tmp.filePath("VelmoraClient"))
        .setEnabled(true);
    for (const QString& folder : {home + "/.config", home + "/.config/autostart"})
        QCOMPARE(modeOf(folder), 0700);

    // Folders that exist are the user's business and stay as they are.
    QVERIFY(QDir().mkpath(tmp.filePath("shared")));
    QCOMPARE(::chmod(QFile::encodeName(tmp.filePath("shared")).constData(), 0755), 0);
    QVERIFY(makeOwnerOnlyDirectories(tmp.filePath("shared/velmora")).isEmpty());
    QCOMPARE(modeOf(tmp.filePath("shared")), 0755);
    QCOMPARE(modeOf(tmp.filePath("shared/velmora")), 0700);
}

void DesktopLayersTest::settingsFileIsOwnerOnly() {
    // The settings hold the account, the instance and the device identifiers.
    const CommonUmask umask;
    QTemporaryDir tmp;
    const QString config = tmp.filePath("config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    struct RestorePath {
        ~RestorePath() {
            QSettings::setPath(
                QSettings::IniFormat, QSettings::UserScope,
                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        }
    } restore;
    const QString id = QStringLiteral("com.example.velmora");
    const QString file = config + "/" + id + ".ini";
    auto saveAccount = [&] {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, id);
        QCOMPARE(settings.fileName(), file);
        settings.setValue("account", "alice");
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    };

    // First start: made before the program's first save, and kept by it.
    QVERIFY(makeSettingsFileOwnerOnly(id).isEmpty());
    saveAccount();
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(modeOf(config), 0700);

    // A file an earlier build left readable by everyone is narrowed.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    QVERIFY(makeSettingsFileOwnerOnly(id).isEmpty());
    saveAccount();
    QCOMPARE(modeOf(file), 0600);
    QSettings reread(QSettings::IniFormat, QSettings::UserScope, id);
    QCOMPARE(reread.value("account").toString(), QStringLiteral("alice"));

    // A link in its place is not followed.
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(tmp.filePath("elsewhere"), file));
    QVERIFY(!makeSettingsFileOwnerOnly(id).isEmpty());
    QVERIFY(!QFile::exists(tmp.filePath("elsewhere")));
}

void DesktopLayersTest::configResourceIsFoundBesideTheProgramOrInShare() {
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("bin"));
    QDir().mkpath(tmp.filePath("share/velmoraclient"));
    InstalledConfigResource config(tmp.filePath("bin"), "velmoraclient");
    QCOMPARE(config.path(), QString());
    writeFile(tmp.filePath("share/velmoraclient/config.json"), "{}");
    QCOMPARE(config.path(), tmp.filePath("share/velmoraclient/config.json"));
    writeFile(tmp.filePath("bin/config.json"), "{}");
    QCOMPARE(config.path(), tmp.filePath("bin/config.json"));
}

// A build tree: the tree's helper for root only (a user's build copy never has
// the capability, so the installed one on PATH, looked up at each use), and its
// source folder's script; an install under a prefix: the helper beside the
// program and the install again under that prefix.
void DesktopLayersTest::helperAndItsInstallFollowWhereTheProgramRuns() {
    QTemporaryDir tree;
    QDir().mkpath(tree.filePath("client"));
    QDir().mkpath(tree.filePath("extension"));
    writeFile(tree.filePath("extension/VelmoraTunnel"), "#!/bin/true\n");
    QFile::setPermissions(tree.filePath("extension/VelmoraTunnel"),
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ExeGroup);
    writeFile(tree.filePath("CMakeCache.txt"),
              "CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_HOME_DIRECTORY:INTERNAL=/home/al/mirel "
              "src\n");
    const QString built = tree.filePath("client");
    qunsetenv("VELMORA_TUNNEL");
    QCOMPARE(
        QString::fromStdString(mirel::client::LinuxTunnelControl::findTunnelHelper(built, true)),
        QFileInfo(tree.filePath("extension/VelmoraTunnel")).canonicalFilePath());
    QCOMPARE(
        QString::fromStdString(mirel::client::LinuxTunnelControl::findTunnelHelper(built, false)),
        QStringLiteral("VelmoraTunnel"));
    const mirel::platform::HelperInstall fromTree =
        mirel::client::LinuxTunnelControl::programInstall(built);
    QCOMPARE(QString::fromStdString(fromTree.sourceFolder), QStringLiteral("/home/al/mirel src"));
    QCOMPARE(QString::fromStdString(mirel::platform::helperInstallCommand(fromTree)),
             QStringLiteral("sudo bash '/home/al/mirel src/scripts/install-helper'"));

    QTemporaryDir prefix;
    QDir().mkpath(prefix.filePath("bin"));
    QDir().mkpath(prefix.filePath("share/velmoraclient"));
    const QString bin = prefix.filePath("bin");
    QVERIFY(mirel::client::LinuxTunnelControl::programInstall(bin).prefix.empty());
    writeFile(prefix.filePath("share/velmoraclient/config.json"), "{}");
    writeFile(prefix.filePath("bin/VelmoraTunnel"), "#!/bin/true\n");
    QFile::setPermissions(prefix.filePath("bin/VelmoraTunnel"),
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ExeGroup);
    const mirel::platform::HelperInstall installed =
        mirel::client::LinuxTunnelControl::programInstall(bin);
    QVERIFY(installed.sourceFolder.empty());
    QCOMPARE(QString::fromStdString(installed.prefix), QDir::cleanPath(prefix.path()));
    for (const bool asRoot : {true, false})
        QCOMPARE(QString::fromStdString(
                     mirel::client::LinuxTunnelControl::findTunnelHelper(bin, asRoot)),
                 QFileInfo(prefix.filePath("bin/VelmoraTunnel")).canonicalFilePath());
}

void DesktopLayersTest::earlierFilesMoveOnceAndCurrentOnesWin() {
    QTemporaryDir tmp;
    const QString program = tmp.filePath("bin/VelmoraClient");
    auto names = [&](const QString& id) {
        return ProgramFileNames{tmp.filePath("config/" + id + ".ini"), tmp.filePath("state/" + id),
                                tmp.filePath("config/autostart/" + id + ".desktop")};
    };
    const ProgramFileNames earlier = names("com.example.velmora.macos");
    const ProgramFileNames current = names("com.example.velmora");
    QDir().mkpath(tmp.filePath("config/autostart"));
    QDir().mkpath(earlier.stateDirectory);
    writeFile(earlier.settingsFile, "[General]\naccount=alice\n");
    writeFile(earlier.stateDirectory + "/app.log", "a line\n");
    writeFile(earlier.autostartEntry, "[Desktop Entry]\nExec=" + program.toUtf8() + "\n");

    const LegacyMove moved = moveLegacyFiles(earlier, current, program);
    QVERIFY(moved.settingsMoved);
    QVERIFY(moved.autostartWasOn);
    QVERIFY(!QFile::exists(earlier.settingsFile));
    QVERIFY(!QFile::exists(earlier.stateDirectory));
    QVERIFY(!QFile::exists(earlier.autostartEntry));
    QFile settings(current.settingsFile);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("[General]\naccount=alice\n"));
    QVERIFY(QFile::exists(current.stateDirectory + "/app.log"));

    // Nothing left: a second start moves nothing.
    const LegacyMove again = moveLegacyFiles(earlier, current, program);
    QVERIFY(!again.settingsMoved && !again.autostartWasOn);

    // Earlier files beside current ones stay untouched; so does an entry of another copy.
    writeFile(earlier.settingsFile, "[General]\naccount=bob\n");
    writeFile(earlier.autostartEntry, "[Desktop Entry]\nExec=/opt/other/VelmoraClient\n");
    QVERIFY(!moveLegacyFiles(earlier, current, program).settingsMoved);
    QVERIFY(QFile::exists(earlier.settingsFile));
    QVERIFY(QFile::exists(earlier.autostartEntry));
    settings.close();
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("[General]\naccount=alice\n"));
}

void DesktopLayersTest::rememberedPasswordMovesToTheCurrentService() {
    mirel::testing::FakeSecretStore earlier, current;
    earlier.items[{"old.id", "alice"}] = "secret";
    QCOMPARE(moveRememberedPassword(earlier, "old.id", current, "new.id", "alice"), QString());
    QCOMPARE(current.items.at({"new.id", "alice"}), QStringLiteral("secret"));
    QVERIFY(earlier.items.empty());

    // A failed write keeps the earlier item; nothing stored moves nothing.
    earlier.items[{"old.id", "bob"}] = "pw";
    current.writeError = "locked";
    QCOMPARE(moveRememberedPassword(earlier, "old.id", current, "new.id", "bob"),
             QString("locked"));
    QCOMPARE(earlier.items.at({"old.id", "bob"}), QStringLiteral("pw"));
    QCOMPARE(moveRememberedPassword(earlier, "old.id", current, "new.id", "carol"), QString());
    QCOMPARE(current.items.size(), std::size_t(1));
}

void DesktopLayersTest::localeTags_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("tag");
    QTest::newRow("zh_CN") << "zh_CN.UTF-8"
                           << "zh-Hans";
    QTest::newRow("zh_SG") << "zh_SG"
                           << "zh-Hans";
    QTest::newRow("zh-Hans-HK") << "zh-Hans-HK"
                                << "zh-Hans";
    QTest::newRow("zh_TW") << "zh_TW.UTF-8"
                           << "zh-TW";
    QTest::newRow("zh_HK") << "zh_HK"
                           << "zh-HK";
    QTest::newRow("en_US") << "en_US.UTF-8"
                           << "en-US";
    QTest::newRow("modifier") << "sr_RS@latin"
                              << "sr-RS";
    QTest::newRow("language only") << "de"
                                   << "de";
    QTest::newRow("C") << "C.UTF-8"
                       << "";
    QTest::newRow("POSIX") << "POSIX"
                           << "";
}

void DesktopLayersTest::localeTags() {
    QFETCH(QString, locale);
    QFETCH(QString, tag);
    QCOMPARE(PosixPreferredLanguages::tagOfLocale(locale), tag);
}

void DesktopLayersTest::preferredLanguageList() {
    QProcessEnvironment env;
    QCOMPARE(PosixPreferredLanguages(env).list(), QStringList{"en"});
    env.insert("LANG", "zh_CN.UTF-8");
    QCOMPARE(PosixPreferredLanguages(env).list(), QStringList{"zh-Hans"});
    env.insert("LANGUAGE", "en_GB:zh_CN");
    QCOMPARE(PosixPreferredLanguages(env).list(), (QStringList{"en-GB", "zh-Hans"}));
    env.insert("LC_ALL", "C");  // LANGUAGE does not apply under the C locale
    QCOMPARE(PosixPreferredLanguages(env).list(), QStringList{"en"});
}

void DesktopLayersTest::urlOpenerRefusesNonWebSchemes() {
    DesktopUrlOpener opener;
    QVERIFY(!opener.open(QUrl("file:///etc/passwd")));
    QVERIFY(!opener.open(QUrl("javascript:alert(1)")));
    QVERIFY(!opener.open(QUrl()));
}

void DesktopLayersTest::secondCopyAsksTheFirstToReopen() {
    const QString id =
        QStringLiteral("com.example.velmora.test%1").arg(QCoreApplication::applicationPid());
    LocalInstanceGuard first(id, account_.path());
    QCOMPARE(first.claim(), InstanceGuard::Claim::Running);
    first.answerLaterStarts();
    int reopened = 0;
    first.setReopenHandler([&] { ++reopened; });

    // The second copy blocks while connecting; the first answers from its event loop.
    auto secondClaimed = InstanceGuard::Claim::Running;
    QTimer::singleShot(0, [&] {
        LocalInstanceGuard second(id, account_.path());
        secondClaimed = second.claim();
    });
    QTRY_COMPARE(reopened, 1);
    QCOMPARE(secondClaimed, InstanceGuard::Claim::OtherCopy);
}

// Names in the shared temporary folder are anyone's to take first: another
// account's listener or plain file at the name a copy could be expected under,
// or its lock on the name the guard would use were the runtime folder shared,
// neither hears from the program nor keeps it from starting, and a second
// copy still finds the first.
void DesktopLayersTest::anotherAccountAtTheSharedNameNeitherStopsNorDoublesTheProgram_data() {
    QTest::addColumn<QString>("attack");
    QTest::newRow("listener") << "listener";
    QTest::newRow("plain file") << "plain file";
    QTest::newRow("lock in a shared runtime folder") << "lock";
}

void DesktopLayersTest::anotherAccountAtTheSharedNameNeitherStopsNorDoublesTheProgram() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to act as another account");
        QSKIP("needs root to act as another account");
    }
    QFETCH(QString, attack);
    const QString id = guardId();
    const QByteArray shared =
        attack == "lock"
            ? (QDir::tempPath() + "/" + id + ".lock").toLocal8Bit()
            : (QDir::tempPath() + "/" + id + "-" + QString::number(::geteuid())).toLocal8Bit();
    ::unlink(shared.constData());
    QTemporaryDir stateHome;
    if (attack == "lock") {
        qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toLocal8Bit());
        qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    }
    Listener listener{shared};
    OtherAccount other(
        [&] {
            if (attack == "listener")
                return listener.place();
            const int fd = ::open(shared.constData(), O_RDWR | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && (attack != "lock" || ::flock(fd, LOCK_EX) == 0) ? 'y' : 'f';
        },
        [&] { return attack == "listener" ? listener.check() : 'n'; });
    QVERIFY(other.placed());

    LocalInstanceGuard first(id, account_.path());
    const auto firstClaim = first.claim();
    if (firstClaim == InstanceGuard::Claim::Running)
        first.answerLaterStarts();
    LocalInstanceGuard second(id, account_.path());
    const auto secondClaim = second.claim();
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    qunsetenv("XDG_STATE_HOME");
    ::unlink(shared.constData());
    QCOMPARE(firstClaim, InstanceGuard::Claim::Running);
    QCOMPARE(secondClaim, InstanceGuard::Claim::OtherCopy);
    QCOMPARE(other.check(), 'n');
}

// Only a listener of the same user is believed: one of another account at the
// guard's own socket name (placed while the folder was open to it) hears no
// "reopen", the copy that holds the guard stays the only one, and the later
// start says that it could not reach it.
void DesktopLayersTest::aListenerOfAnotherAccountIsNeverAskedToReopen() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to act as another account");
        QSKIP("needs root to act as another account");
    }
    const QString id = guardId() + "x";
    LocalInstanceGuard first(id, account_.path());
    QCOMPARE(first.claim(), InstanceGuard::Claim::Running);
    first.answerLaterStarts();
    const QByteArray folder = runtime_.path().toLocal8Bit();
    const QByteArray socket = folder + "/" + id.toLocal8Bit() + ".socket";
    ::unlink(socket.constData());
    QVERIFY(::chmod(folder.constData(), 0733) == 0);
    Listener listener{socket};
    OtherAccount other([&] { return listener.place(); }, [&] { return listener.check(); });
    QVERIFY(::chmod(folder.constData(), 0700) == 0);
    QVERIFY(other.placed());

    LocalInstanceGuard second(id, account_.path());
    QCOMPARE(second.claim(), InstanceGuard::Claim::Unreachable);
    QVERIFY2(second.failure().contains("runs as another user"), qPrintable(second.failure()));
    QCOMPARE(other.check(), 'n');
}

// A copy that cannot take its guard does not run unguarded: it says why.
void DesktopLayersTest::aGuardThatCannotBeTakenSaysWhy_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a folder where the lock file belongs") << "folder";
    QTest::newRow("a state folder others may write") << "open folder";
}

void DesktopLayersTest::aGuardThatCannotBeTakenSaysWhy() {
    QFETCH(QString, obstacle);
    const QString id = guardId() + "y";
    const QString state = account_.path() + "/.local/state";
    const QString lock = state + "/" + id + ".lock";
    if (obstacle == "folder")
        QVERIFY(QDir().mkpath(lock));
    else
        QVERIFY(QDir().mkpath(state) && ::chmod(QFile::encodeName(state).constData(), 0777) == 0);
    LocalInstanceGuard guard(id, account_.path());
    QCOMPARE(guard.claim(), InstanceGuard::Claim::Unavailable);
    QVERIFY2(guard.failure().contains(obstacle == "folder" ? lock : state),
             qPrintable(guard.failure()));
    // The one obstacle a user can remove is named apart, for a sentence of their own.
    QCOMPARE(guard.lockFolderOpenToOthers(), obstacle == "folder" ? QString() : state);
    QDir(lock).removeRecursively();
    QVERIFY(::chmod(QFile::encodeName(state).constData(), 0700) == 0);
    QCOMPARE(guard.claim(), InstanceGuard::Claim::Running);
    QVERIFY(guard.failure().isEmpty());
    QVERIFY(guard.lockFolderOpenToOthers().isEmpty());
}

// A socket's name has a length limit that folder paths do not: the lock alone
// still keeps the copies apart, and the running copy listens beside its lock
// when the runtime folder has no room for the name.
void DesktopLayersTest::aFolderTooLongForASocketStillKeepsOneCopy() {
    const QString deep = runtime_.path() + "/" + QString(60, 'd') + "/" + QString(60, 'e');
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(::chmod(deep.toLocal8Bit().constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", deep.toLocal8Bit());
    LocalInstanceGuard first(guardId() + "z", account_.path()),
        second(guardId() + "z", account_.path());
    const auto firstClaim = first.claim();
    if (firstClaim == InstanceGuard::Claim::Running)
        first.answerLaterStarts();
    int reopened = 0;
    first.setReopenHandler([&] { ++reopened; });
    const auto secondClaim = second.claim();
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    QCOMPARE(firstClaim, InstanceGuard::Claim::Running);
    QCOMPARE(secondClaim, InstanceGuard::Claim::OtherCopy);
    QTRY_COMPARE(reopened, 1);
}

// A copy that holds the lock but cannot be asked to come forward is named,
// never passed over in silence: one on another machine that shares the home
// (the socket it names is there), one that names no socket at all.
void DesktopLayersTest::aCopyThatCannotBeReachedIsNamed_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("said");
    QTest::newRow("a copy on another machine that shares the home")
        << QByteArray("/run/user/4321/velmora-elsewhere.socket\n")
        << "it may run on another machine that shares this home";
    QTest::newRow("a copy that names no socket") << QByteArray() << "it names no socket";
}

void DesktopLayersTest::aCopyThatCannotBeReachedIsNamed() {
    QFETCH(QByteArray, record);
    QFETCH(QString, said);
    const QString id = guardId() + "u";
    const QString state = account_.path() + "/.local/state";
    QVERIFY(QDir().mkpath(state));
    int error = 0;
    const mirel::UniqueFd held = mirel::lockExclusively(
        QFile::encodeName(state + "/" + id + ".lock").toStdString(), true, error);
    QVERIFY(held);
    QVERIFY(::ftruncate(held.get(), 0) == 0);
    QCOMPARE(::pwrite(held.get(), record.constData(), record.size(), 0), record.size());
    LocalInstanceGuard later(id, account_.path());
    QCOMPARE(later.claim(), InstanceGuard::Claim::Unreachable);
    QVERIFY2(later.failure().contains("another copy of the program runs for this user and could "
                                      "not be reached: ") &&
                 later.failure().contains(said),
             qPrintable(later.failure()));
}

// The program itself ends at once, without a window, while another copy holds
// the guard, and when it cannot run it says why and fails without an abort:
// it never runs beside a copy it cannot see (which it would take for an
// earlier run, putting back that copy's DNS servers and stopping its tunnel
// helper), nor beside one it cannot reach, and a start without a display and
// without a running copy says that it needs one.
void DesktopLayersTest::aStartThatCannotRunSaysWhy_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("said");
    const QString unreached = QStringLiteral(
        "not started: another copy of the program runs for this user and could "
        "not be reached: ");
    QTest::newRow("a copy runs that names no socket") << "no socket" << unreached;
    QTest::newRow("a copy runs on another machine that shares the home")
        << "elsewhere" << unreached + "nothing on this machine listens at";
    QTest::newRow("guard cannot be taken")
        << "blocked"
        << QStringLiteral("not started: cannot make sure that no other copy of the program runs");
    QTest::newRow("no copy runs and there is no display")
        << "no display"
        << QStringLiteral(
               "not started: it shows windows and no display could be opened "
               "(DISPLAY is not set, WAYLAND_DISPLAY is not set)");
}

void DesktopLayersTest::aStartThatCannotRunSaysWhy() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    QFETCH(QString, situation);
    QFETCH(QString, said);
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(::chmod(runtime.toLocal8Bit().constData(), 0700) == 0);
    const QString lock = programLock(home.path());
    QVERIFY(QDir().mkpath(QFileInfo(lock).path()));
    int held = -1;
    if (situation == "no socket" || situation == "elsewhere") {
        held = ::open(lock.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        const QByteArray record =
            situation == "elsewhere" ? runtime.toLocal8Bit() + "/x.socket\n" : QByteArray();
        QCOMPARE(::write(held, record.constData(), record.size()), record.size());
    } else if (situation == "blocked") {
        QVERIFY(QDir().mkpath(lock));  // a folder where the lock file belongs
    }
    QProcessEnvironment env = programEnvironment(home.path(), runtime);
    if (situation == "no display") {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    }

    QProcess program;
    startInAccountHome(program, home.path(), env);
    const bool ended = endsWithin(program, 15000);
    if (held >= 0)
        ::close(held);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(ended, "the program ran beside another copy");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(errors.contains(said), qPrintable(errors));
    // Our sentence alone: nothing of Qt's own that suggests a broken install.
    QVERIFY2(!errors.contains("qt.qpa") && !errors.contains("platform plugin"), qPrintable(errors));
}

// One copy per user, whatever the environment of a start: one from su or cron
// has no runtime folder, one from ssh another runtime folder, and either may
// name another home or state folder or have no display at all. The second
// start finds the running copy, asks it to come forward and ends; the first
// keeps running.
void DesktopLayersTest::aStartFromAnotherEnvironmentFindsTheRunningCopy_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("second without a runtime folder, as su starts it") << "session"
                                                                      << "su";
    QTest::newRow("first without a runtime folder, as cron starts it") << "cron"
                                                                       << "session";
    QTest::newRow("second with its own runtime folder, home and state folder, as ssh") << "session"
                                                                                       << "ssh";
    QTest::newRow("second without a display, as env -i HOME=$HOME PATH=/usr/bin:/bin") << "session"
                                                                                       << "bare";
}

void DesktopLayersTest::aStartFromAnotherEnvironmentFindsTheRunningCopy() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTemporaryDir home, elsewhere;
    // What each kind of start finds in its environment.
    auto environment = [&](const QString& kind) {
        if (kind == "bare") {
            QProcessEnvironment bare;
            bare.insert("HOME", QFile::decodeName(::getpwuid(::geteuid())->pw_dir));
            bare.insert("PATH", "/usr/bin:/bin");
            return bare;
        }
        const QString base = kind == "ssh" ? elsewhere.path() : home.path();
        const QString runtime = base + "/runtime";
        const bool made =
            QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0;
        return programEnvironment(base,
                                  made && kind != "su" && kind != "cron" ? runtime : QString());
    };
    QProcess running;
    startInAccountHome(running, home.path(), environment(first));
    QVERIFY(running.waitForStarted(10000));
    // Up once it writes its log: its guard is taken and it listens.
    QVERIFY(isUp(running, home.path() + "/state"));

    QProcess later;
    startInAccountHome(later, home.path(), environment(second));
    const bool ended = later.waitForFinished(15000);
    if (!ended) {
        later.kill();
        later.waitForFinished();
    }
    QVERIFY2(ended, "the second start ran beside the first");
    const QString laterSaid = QString::fromLocal8Bit(later.readAllStandardError());
    QVERIFY2(later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0,
             qPrintable(laterSaid));
    QString told;
    QTRY_VERIFY_WITH_TIMEOUT(
        (told += QString::fromLocal8Bit(running.readAllStandardError()))
            .contains("Instance: another start asked this copy to come forward"),
        10000);
    const bool stillRuns = running.state() == QProcess::Running;
    running.terminate();
    if (!running.waitForFinished(10000)) {
        running.kill();
        running.waitForFinished();
    }
    QVERIFY(stillRuns);
}

// Whoever removes the lock file, or the whole state folder, under a running
// copy makes the next start find the lock free: that start still comes
// forward to the running copy, which answers at its socket, and the running
// copy puts its lock back within seconds (and its socket, where that went
// with the folder), so later starts find it as before.
void DesktopLayersTest::aCopyWhoseLockIsRemovedStaysTheOneCopy_data() {
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("the lock file") << "lock file" << true;
    QTest::newRow("the state folder") << "state folder" << true;
    QTest::newRow("the lock file, the socket beside it") << "lock file" << false;
    QTest::newRow("the state folder and the socket in it") << "state folder" << false;
}

void DesktopLayersTest::aCopyWhoseLockIsRemovedStaysTheOneCopy() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    QFETCH(QString, removed);
    QFETCH(bool, runtimeFolder);
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    const QProcessEnvironment env =
        programEnvironment(home.path(), runtimeFolder ? runtime : QString());
    QProcess running;
    startInAccountHome(running, home.path(), env);
    QVERIFY(running.waitForStarted(10000));
    QVERIFY(isUp(running, home.path() + "/state"));
    const QString lock = programLock(home.path());
    auto lockNamesASocket = [&] {
        QFile file(lock);
        return file.open(QIODevice::ReadOnly) && file.readAll().endsWith(".socket\n");
    };
    QTRY_VERIFY_WITH_TIMEOUT(lockNamesASocket(), 10000);
    if (removed == "lock file")
        QVERIFY(QFile::remove(lock));
    else
        QVERIFY(QDir(QFileInfo(lock).path()).removeRecursively());

    // A start at once, and one after the running copy had time to put its
    // lock back; where the socket went with the folder, only the latter.
    QString told;
    auto comesForward = [&](int times) {
        QTRY_VERIFY_WITH_TIMEOUT((told += QString::fromLocal8Bit(running.readAllStandardError()))
                                         .count("Instance: another start asked this copy to "
                                                "come forward") == times,
                                 10000);
    };
    int asked = 0;
    for (const bool waitForTheLock : {false, true}) {
        const bool socketGone = removed == "state folder" && !runtimeFolder;
        if (!waitForTheLock && socketGone)
            continue;
        if (waitForTheLock)
            QTRY_VERIFY_WITH_TIMEOUT(lockNamesASocket(), 15000);
        QProcess later;
        startInAccountHome(later, home.path(), env);
        const bool ended = endsWithin(later, 15000);
        const QString laterSaid = QString::fromLocal8Bit(later.readAllStandardError());
        QVERIFY2(ended, "the later start ran beside the first");
        QVERIFY2(later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0,
                 qPrintable(laterSaid));
        comesForward(++asked);
    }
    const bool stillRuns = running.state() == QProcess::Running;
    running.terminate();
    endsWithin(running, 10000);
    QVERIFY(stillRuns);
    // (It names the lock as it sees it, in its own home.)
    QVERIFY2(told.contains("was removed and is put back"), qPrintable(told));
}

// Debian and Ubuntu give each user a group of its own and umask 002, and so
// does a directory service (sssd, FreeIPA) that lists no accounts, so the
// state folder a user makes is group-writable: the program starts there, and
// refuses, saying which folder, only where another account is in the group
// of the state folder or of a folder above it, up to the home, or may be
// unseen there: a group not named after the user. Above the home owners are
// not judged: a home may lie below a folder of another account.
void DesktopLayersTest::aUmask002UserWithAPrivateGroupStartsTheProgram_data() {
    // Another account in the user's group: listed as a member, having it as
    // its primary group, or unseen (the user's primary group is a shared one).
    QTest::addColumn<QString>("groupMate");
    // The folder left group-writable: the other made owner-only.
    QTest::addColumn<QString>("open");
    QTest::addColumn<bool>("accountsListed");
    QTest::addColumn<bool>("homeBelowAnotherAccount");
    QTest::addColumn<QString>("said");  // %1: the user's name
    QTest::newRow("the group is the user's own")
        << QString() << "both" << true << false << QString();
    QTest::newRow("the group is the user's own, no account listed, as sssd answers")
        << QString() << "both" << false << false << QString();
    QTest::newRow("the home lies below a folder of another account")
        << QString() << "both" << true << true << QString();
    QTest::newRow("the group lists another account")
        << "listed"
        << "/.local/state" << true << false
        << "/.local/state may be written by its group %1, which lists the account %1m";
    QTest::newRow("the group lists another account, no account listed")
        << "listed"
        << "/.local/state" << false << false
        << "/.local/state may be written by its group %1, which lists the account %1m";
    QTest::newRow("the group is another account's primary group")
        << "primary"
        << "/.local/state" << true << false
        << "/.local/state may be written by its group %1, the primary group of the account %1m";
    QTest::newRow("a folder above the state folder is open to another account")
        << "listed"
        << "/.local" << true << false
        << "/.local may be written by its group %1, which lists the account %1m";
    // "users", "domain users": a directory service need not list who else has it.
    QTest::newRow("the user's primary group is a shared one, no account listed")
        << "unseen"
        << "/.local/state" << false << false
        << "/.local/state may be written by its group %1s, which is not named after this user: "
           "accounts not listed may have it as their primary group";
}

void DesktopLayersTest::aUmask002UserWithAPrivateGroupStartsTheProgram() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to make an account");
        QSKIP("needs root to make an account");
    }
    QFETCH(QString, groupMate);
    QFETCH(QString, open);
    QFETCH(bool, accountsListed);
    QFETCH(bool, homeBelowAnotherAccount);
    QFETCH(QString, said);
    const QString name = QStringLiteral("vmu%1").arg(QCoreApplication::applicationPid());
    // An administrator's folder that holds homes (/home/data/u).
    QTemporaryDir homes;
    const QString data = homes.filePath("data");
    // A shared primary group in place of the user's own, made first and removed last.
    std::optional<TestGroup> shared;
    if (groupMate == "unseen") {
        shared.emplace(name + "s");
        QVERIFY(shared->made());
    }
    QStringList options{"-m", "-s", "/bin/sh"};
    options << (shared ? QStringList{"-N", "-g", shared->name()} : QStringList{"-U"});
    if (homeBelowAnotherAccount) {
        QVERIFY(::chmod(QFile::encodeName(homes.path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(data));
        QVERIFY(::chown(QFile::encodeName(data).constData(), 65534, 65534) == 0);
        options << "-d" << data + "/" + name;
    }
    TestAccount user(name, options);
    QVERIFY(user.made());
    std::optional<TestAccount> mate;
    if (groupMate == "listed" || groupMate == "primary") {
        mate.emplace(name + "m",
                     QStringList{"-M", "-N", groupMate == "listed" ? "-G" : "-g", name});
        QVERIFY(mate->made());
    }
    QProcessEnvironment env = user.environment();
    const QString state = user.home() + "/.local/state";
    QVERIFY(user.makesStateFolder());
    QCOMPARE(QFileInfo(state).permissions() & QFileDevice::WriteGroup, QFileDevice::WriteGroup);
    for (const QString folder : {"/.local", "/.local/state"}) {
        if (open != "both" && open != folder)
            QVERIFY(::chmod(QFile::encodeName(user.home() + folder).constData(), 0700) == 0);
    }

    if (!accountsListed)
        env.insert("LD_PRELOAD", NO_ACCOUNT_LISTING);
    QProcess program;
    user.start(program, VELMORA_CLIENT, {}, env);
    QVERIFY(program.waitForStarted(10000));
    if (said.isEmpty()) {
        const bool runs = isUp(program, state);
        program.terminate();
        endsWithin(program, 10000);
        QVERIFY2(runs, program.readAllStandardError().constData());
        return;
    }
    QVERIFY2(endsWithin(program, 15000), "the program ran in a folder another account may change");
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(errors.contains("not started: cannot make sure that no other copy") &&
                 errors.contains(user.home() + said.arg(name)),
             qPrintable(errors));
}

// Another account in the user's private group, as its primary group, unseen
// where the account source lists no one: it may make or lock the lock file in
// the user's group-writable state folder (umask 002). The start refuses at
// once and names that account, rather than wait for a copy of its own user to
// name its socket; with /proc hiding other accounts' processes it still tells
// another account's lock from one of its own user's.
void DesktopLayersTest::aLockOfAnotherAccountIsNamedAtOnce_data() {
    QTest::addColumn<QString>("file");    // whose lock file: "mate's" or "user's"
    QTest::addColumn<QString>("holder");  // who holds its lock: "mate", "root", "user" or ""
    QTest::addColumn<bool>("othersHidden");
    QTest::addColumn<QString>("said");  // %1: the lock file, %2: the mate, %3: the holder's pid
    const QString owned =
        QStringLiteral("the lock file %1 belongs to the account %2, not to this user");
    QTest::newRow("a lock file another account made and holds") << "mate's"
                                                                << "mate" << false << owned;
    QTest::newRow("a lock file another account made and left") << "mate's"
                                                               << "" << false << owned;
    QTest::newRow("the user's lock file, held by another account's process")
        << "user's"
        << "mate" << false << "the lock file %1 is held by process %3 of the account %2";
    QTest::newRow("the user's lock file, held by root's process, /proc hiding it")
        << "user's"
        << "root" << true
        << "the lock file %1 is held by process %3 of another account (/proc does not show "
           "this user which)";
    QTest::newRow("the user's lock file, held by the user's own process, /proc hiding others")
        << "user's"
        << "user" << true
        << "another copy of the program runs for this user and could not be reached: it names "
           "no socket";
}

void DesktopLayersTest::aLockOfAnotherAccountIsNamedAtOnce() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to make accounts");
        QSKIP("needs root to make accounts");
    }
    QFETCH(QString, file);
    QFETCH(QString, holder);
    QFETCH(bool, othersHidden);
    QFETCH(QString, said);
    const QString name = QStringLiteral("vml%1").arg(QCoreApplication::applicationPid());
    TestAccount user(name, {"-m", "-U", "-s", "/bin/sh"});
    QVERIFY(user.made());
    TestAccount mate(name + "m", {"-M", "-N", "-g", name});
    QVERIFY(mate.made());
    QProcessEnvironment env = user.environment();
    env.insert("LD_PRELOAD", NO_ACCOUNT_LISTING);
    QVERIFY(user.makesStateFolder());
    const QString lock = programLock(user.home());
    const QByteArray lockName = QFile::encodeName(lock);
    if (file == "user's") {
        // Readable by all, as the user may have left it: another account can lock it.
        const mirel::UniqueFd made(
            ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        QVERIFY(made && ::fchown(made.get(), user.uid(), user.gid()) == 0 &&
                ::fchmod(made.get(), 0644) == 0);
    }
    // The holder, or the mate that makes the file and leaves.
    const auto placeLock = [&] {
        const int fd = ::open(lockName.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0664);
        return fd >= 0 && (file == "user's" || ::fchmod(fd, 0664) == 0) &&
                       (holder.isEmpty() || ::flock(fd, LOCK_EX) == 0)
                   ? 'y'
                   : 'f';
    };
    const auto nothing = [] { return 'n'; };
    std::optional<OtherAccount> holding;
    if (holder == "mate" || holder.isEmpty())
        holding.emplace(placeLock, nothing, mate.uid(), user.gid());
    else if (holder == "root")
        holding.emplace(placeLock, nothing, 0, 0);
    else
        holding.emplace(placeLock, nothing, user.uid(), user.gid());
    QVERIFY(holding->placed());
    if (holder.isEmpty())
        holding.reset();

    QProcess program;
    QElapsedTimer took;
    took.start();
    user.start(program, VELMORA_CLIENT, {}, env, othersHidden);
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(endsWithin(program, 20000), "the program ran beside a lock it does not hold");
    qInfo("ended after %lld ms", took.elapsed());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString expected = QString(said)
                                 .replace("%1", lock)
                                 .replace("%2", mate.name())
                                 .replace("%3", QString::number(holding ? holding->pid() : 0));
    QVERIFY2(errors.contains("VelmoraClient: not started: ") && errors.contains(expected),
             qPrintable(errors));
}

// A start from the desktop menu has no terminal: where a display works, the
// reason a start cannot run is shown in a window as well, in the language
// chosen in the settings (here English under a Chinese locale), which it
// reads without writing.
void DesktopLayersTest::aStartThatCannotRunShowsWhyOnTheDisplay() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    const OwnDisplay xvfb;
    const QString display = xvfb.name();
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");

    QTemporaryDir home;
    const QString lock = programLock(home.path());
    QVERIFY(QDir().mkpath(lock));  // a folder where the lock file belongs
    QProcessEnvironment env = programEnvironment(home.path(), QString());
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("LANGUAGE");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LANG", "zh_CN.UTF-8");
    env.insert("DISPLAY", display);
    const QString settings = home.filePath("config/") +
                             mirel::client::ShellSettings::production().bundleIdentifier + ".ini";
    const QByteArray chosen = "[General]\nLanguage=en\n";
    QVERIFY(QDir().mkpath(home.filePath("config")));
    writeFile(settings, chosen);
    QProcess program;
    startInAccountHome(program, home.path(), env);
    QVERIFY(program.waitForStarted(10000));
    auto windowShown = [&] {
        QProcess windows;
        windows.start("xwininfo", {"-display", display, "-root", "-tree"});
        return windows.waitForFinished(5000) &&
               windows.readAllStandardOutput().contains("\"Corvane Network Client\": (");
    };
    QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running || windowShown(), 20000);
    const bool shown = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(shown, qPrintable("no window said why: " + errors));
    QVERIFY2(errors.contains("not started: cannot make sure that no other copy"),
             qPrintable(errors));
    QFile written(settings);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), chosen);
}

// Users who set QT_QPA_PLATFORM=wayland for a Wayland session without Qt's
// Wayland plug-in, or whose xcb plug-in lacks a library it needs, have a
// display that works: the start names the plug-in and why it cannot serve,
// after Qt's own line, and never claims that no display could be opened,
// also where logging rules turn Qt's lines off. Where no display answers
// either, both are said. A plug-in that stops the start for a reason of its
// own is told in Qt's words, not as a display. Only where each plug-in loads
// and no display answers does the no-display sentence stand, alone.
void DesktopLayersTest::whatKeepsTheWindowsFromOpeningIsNamed_data() {
    QTest::addColumn<QString>("platform");         // QT_QPA_PLATFORM, or none when empty
    QTest::addColumn<QStringList>("environment");  // NAME=VALUE more
    QTest::addColumn<QString>("brokenLibrary");    // found empty on LD_LIBRARY_PATH
    QTest::addColumn<bool>(
        "brokenPluginCopy");  // QT_QPA_PLATFORM_PLUGIN_PATH: an xcb that does not load
    QTest::addColumn<bool>("displayWorks");
    QTest::addColumn<bool>("lockBlocked");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");
    const QString started = QStringLiteral("VelmoraClient: not started: it shows windows and ");
    const QString notInstalled =
        QStringLiteral("the Qt platform plug-in \"wayland\" is not installed (installed: ");
    const QString qtNotFound = QStringLiteral("Could not find the Qt platform plugin \"wayland\"");
    const QString noDisplay =
        QStringLiteral("no display could be opened (DISPLAY=%1, WAYLAND_DISPLAY is not set)");
    QTest::newRow("a platform plug-in that is not installed, on a working display")
        << "wayland" << QStringList{} << "" << false << true << false
        << QStringList{qtNotFound, started + notInstalled} << QStringList{};
    QTest::newRow("the xcb plug-in without a library it needs, on a working display")
        << "" << QStringList{} << "libxcb-icccm.so.4" << false << true << false
        << QStringList{"Could not load the Qt platform plugin \"xcb\"",
                       started + "the Qt platform plug-in \"xcb\" does not load (",
                       "libxcb-icccm.so.4"}
        << QStringList{};
    QTest::newRow("a start that cannot run, and a plug-in that is not installed")
        << "wayland" << QStringList{} << "" << false << true << true
        << QStringList{"VelmoraClient: not started: cannot make sure that no other copy",
                       qtNotFound, "VelmoraClient: " + notInstalled,
                       "xcb) to show this in a window"}
        << QStringList{};
    QTest::newRow("a display that no server serves")
        << "" << QStringList{} << "" << false << false << false << QStringList{started + noDisplay}
        << QStringList{"qt.qpa", "platform plug"};
    QTest::newRow("logging rules that turn Qt's plug-in lines off, on a working display")
        << "wayland" << QStringList{"QT_LOGGING_RULES=qt.qpa.*=false"} << "" << false << true
        << false << QStringList{started + notInstalled} << QStringList{"qt.qpa", qtNotFound};
    // Qt tells of a plug-in not installed as a warning, of one that does not load as info;
    // what the rules leave on (the xcb plug-in's own line) may stand.
    for (const QString rules : {"qt.qpa.*=false", "qt.qpa.plugin=false", "*=false"}) {
        QTest::addRow("the xcb plug-in without a library it needs, under %s", qPrintable(rules))
            << "" << QStringList{"QT_LOGGING_RULES=" + rules} << "libxcb-icccm.so.4" << false
            << true << false
            << QStringList{started + "the Qt platform plug-in \"xcb\" does not load (",
                           "libxcb-icccm.so.4"}
            << QStringList{"qt.qpa.plugin", "Could not load"};
        QTest::addRow("a plug-in that is not installed, and one that reaches no display, under %s",
                      qPrintable(rules))
            << "wayland;xcb" << QStringList{"QT_LOGGING_RULES=" + rules} << "" << false << false
            << false << QStringList{started + notInstalled, "xcb); " + noDisplay}
            << QStringList{"qt.qpa.plugin", qtNotFound};
    }
    QTest::newRow("a plug-in that is not installed, and one that reaches no display")
        << "wayland;xcb" << QStringList{} << "" << false << false << false
        << QStringList{qtNotFound, started + notInstalled, "xcb); " + noDisplay} << QStringList{};
    QTest::newRow("a chosen plug-in folder's xcb that does not load, Qt's own reaching no display")
        << "xcb" << QStringList{} << "" << true << false << false
        << QStringList{started + noDisplay} << QStringList{"qt.qpa", "platform plug"};
    QTest::newRow("a plug-in that stops the start for a reason of its own, on a working display")
        << "eglfs"
        << QStringList{"QT_QPA_EGLFS_INTEGRATION=none", "QT_QPA_EGLFS_FB=/nonexistent/fb0"} << ""
        << false << true << false
        << QStringList{started + "no window system could be opened (Qt: EGLFS: ",
                       "/nonexistent/fb0"}
        << QStringList{};
    QTest::newRow("a plug-in that comes up without a screen")
        << "linuxfb" << QStringList{"QT_QPA_FB_DEV=/nonexistent/fb0"} << "" << false << true
        << false << QStringList{started + "the window system \"linuxfb\" has no screen"}
        << QStringList{"Cannot create window"};
}

void DesktopLayersTest::whatKeepsTheWindowsFromOpeningIsNamed() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    QFETCH(QString, platform);
    QFETCH(QStringList, environment);
    QFETCH(QString, brokenLibrary);
    QFETCH(bool, brokenPluginCopy);
    QFETCH(bool, displayWorks);
    QFETCH(bool, lockBlocked);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    const OwnDisplay xvfb;
    const QString display = displayWorks ? xvfb.name() : deadDisplay();
    QVERIFY2(!display.isEmpty(), displayWorks ? "Xvfb did not start" : "no free display number");

    QTemporaryDir home;
    if (lockBlocked)
        QVERIFY(QDir().mkpath(programLock(home.path())));  // a folder where the lock file belongs
    QProcessEnvironment env = programEnvironment(home.path(), QString());
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_LOGGING_RULES");
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    env.insert("DISPLAY", display);
    for (const QString& setting : environment)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    if (!brokenLibrary.isEmpty()) {
        // As where the package that holds it is missing or damaged.
        writeFile(home.filePath(brokenLibrary), {});
        env.insert("LD_LIBRARY_PATH", home.path());
    }
    if (brokenPluginCopy) {
        // A copy of Qt's xcb plug-in that names a library no one installed:
        // Qt tries it first, then its own.
        QFile own(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqxcb.so");
        QVERIFY2(own.open(QIODevice::ReadOnly), qPrintable(own.fileName()));
        QByteArray copy = own.readAll();
        QVERIFY(copy.contains("libQt6XcbQpa.so.6"));
        copy.replace("libQt6XcbQpa.so.6", "libQt6XcbQpz.so.6");
        QVERIFY(QDir().mkpath(home.filePath("plugins")));
        writeFile(home.filePath("plugins/libqxcb.so"), copy);
        env.insert("QT_QPA_PLATFORM_PLUGIN_PATH", home.filePath("plugins"));
    }
    QProcess program;
    startInAccountHome(program, home.path(), env);
    const bool ended = endsWithin(program, 15000);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(ended, qPrintable("the program ran: " + errors));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    for (QString part : said) {
        if (part.contains("%1"))
            part = part.arg(display);
        QVERIFY2(errors.contains(part), qPrintable(errors));
    }
    for (const QString& part : unsaid) QVERIFY2(!errors.contains(part), qPrintable(errors));
    if (displayWorks)
        QVERIFY2(!errors.contains("no display could be opened"), qPrintable(errors));
}

// A desktop without a tray host (here an X server alone): the program says so
// in its own line, and Qt says nothing of the tray item.
void DesktopLayersTest::aStartWithoutATrayHostPrintsNoQtWarning() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root for a home of the account's own");
        QSKIP("needs root for a home of the account's own");
    }
    const OwnDisplay xvfb;
    QVERIFY2(!xvfb.name().isEmpty(), "Xvfb did not start");
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(::chmod(runtime.toLocal8Bit().constData(), 0700) == 0);
    QProcessEnvironment env = programEnvironment(home.path(), runtime);
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no StatusNotifier host either
    env.insert("DISPLAY", xvfb.name());
    QProcess program;
    startInAccountHome(program, home.path(), env);
    QVERIFY(program.waitForStarted(10000));
    const bool up = isUp(program, home.filePath("state"));
    QString errors;
    // The item is made and given its image on the main thread in one go.
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += QString::fromLocal8Bit(program.readAllStandardError())).contains("Tray: ") ||
            program.state() != QProcess::Running,
        20000);
    program.terminate();
    endsWithin(program, 15000);
    errors += QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(up, qPrintable(errors));
    QVERIFY2(errors.contains("Tray: no tray host on this desktop"), qPrintable(errors));
    for (const QString& line : errors.split('\n'))
        QVERIFY2(!line.contains("QSystemTrayIcon") && !line.startsWith("qt."), qPrintable(errors));
}

namespace {
// Every name below `folder` (itself left out), with whether root owns it.
QStringList namesBelow(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        const bool roots = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 0;
        names << path.mid(folder.size()) + (roots ? " (root's)" : "");
    }
    names.sort();
    return names;
}
}  // namespace

// Root started with a user's environment (sudo -E, su -m) on a home that has
// never seen the program: root's copy keeps everything in root's own home, where
// its lock is, and makes nothing in the user's, so the user's own start runs.
void DesktopLayersTest::rootWithAUsersHomeLeavesItToTheUser_data() {
    QTest::addColumn<bool>("xdgFolders");  // the user's XDG_CONFIG_HOME and XDG_STATE_HOME too
    QTest::newRow("sudo -E: the user's HOME") << false;
    QTest::newRow("su -m: the user's HOME and XDG folders") << true;
}

void DesktopLayersTest::rootWithAUsersHomeLeavesItToTheUser() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to make an account");
        QSKIP("needs root to make an account");
    }
    QFETCH(bool, xdgFolders);
    const QString name = QStringLiteral("vmh%1").arg(QCoreApplication::applicationPid());
    TestAccount user(name, {"-m", "-U", "-s", "/bin/sh"});
    QVERIFY(user.made());
    const QStringList before = namesBelow(user.home());

    QTemporaryDir rootsHome;  // stands in for root's home in the program's namespace
    QProcessEnvironment env = user.environment();
    if (xdgFolders) {
        env.insert("XDG_CONFIG_HOME", user.home() + "/.config");
        env.insert("XDG_STATE_HOME", user.home() + "/.local/state");
    }
    QProcess asRoot;
    startInAccountHome(asRoot, rootsHome.path(), env);
    QVERIFY(asRoot.waitForStarted(10000));
    const bool rootUp = isUp(asRoot, rootsHome.filePath(".local/state"));
    asRoot.terminate();
    endsWithin(asRoot, 10000);
    const QString rootErrors = QString::fromLocal8Bit(asRoot.readAllStandardError());
    QVERIFY2(rootUp, qPrintable(rootErrors));
    QVERIFY2(rootErrors.contains(QStringLiteral("VelmoraClient: HOME %1 belongs to the account %2")
                                     .arg(user.home(), name)),
             qPrintable(rootErrors));
    QCOMPARE(namesBelow(user.home()), before);
    QVERIFY(QFile::exists(rootsHome.filePath(".config")));

    QProcess own;
    user.start(own, VELMORA_CLIENT, {}, user.environment());
    QVERIFY(own.waitForStarted(10000));
    const bool runs = isUp(own, user.home() + "/.local/state");
    own.terminate();
    endsWithin(own, 10000);
    QVERIFY2(runs, own.readAllStandardError().constData());
}

// What an older version left in a user's home when root ran it with the
// user's HOME: the user's start names the folder of root's and what gives it
// back, where it would only have said that it was refused.
void DesktopLayersTest::aFolderOfRootsInTheHomeIsNamedWithWhatGivesItBack_data() {
    QTest::addColumn<QString>("roots");  // the folder root made, below the home
    QTest::newRow("~/.local, root's") << "/.local";
    QTest::newRow("~/.local/state, root's") << "/.local/state";
}

void DesktopLayersTest::aFolderOfRootsInTheHomeIsNamedWithWhatGivesItBack() {
    if (::geteuid() != 0) {
        QVERIFY2(qgetenv("CI") != "true", "needs root to make an account");
        QSKIP("needs root to make an account");
    }
    QFETCH(QString, roots);
    const QString name = QStringLiteral("vmr%1").arg(QCoreApplication::applicationPid());
    TestAccount user(name, {"-m", "-U", "-s", "/bin/sh"});
    QVERIFY(user.made());
    QVERIFY(user.makesStateFolder());
    const QString taken = user.home() + roots;
    QVERIFY(::chown(QFile::encodeName(taken).constData(), 0, 0) == 0 &&
            ::chmod(QFile::encodeName(taken).constData(), 0700) == 0);

    QProcess program;
    user.start(program, VELMORA_CLIENT, {}, user.environment());
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(endsWithin(program, 15000), "the program ran without its lock");
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(errors.contains(QStringLiteral("%1 belongs to the account root: `sudo chown -R %2: "
                                            "%1` gives it back")
                                 .arg(taken, name)),
             qPrintable(errors));
}

QTEST_MAIN(DesktopLayersTest)
#include "test_desktop_layers.moc"
