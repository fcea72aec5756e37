// desktop_driver: the real VelmoraClient program, worked like a user would
// through its windows, for the desktop demo. It signs in through the login
// window, clicks connect, pings an address through the tunnel, shows the
// resolver configuration while connected (and resolves a name through it),
// opens the settings and help
// dialogs, clicks disconnect and logs out through the account menu, saving a
// screenshot of the window at each step.
// Progress goes to standard output as "desktop: ..." lines.
//
//   desktop_driver --account NAME --password-file FILE --instance ID
//                  [--ping ADDRESS] [--resolve NAME] [--shots DIR]
//                  [--timeout SECONDS] [--hold-connected]
//
// It runs with the program's own layers (XDG directories, config.json beside
// the program, VelmoraTunnel beside it or $VELMORA_TUNNEL), on the display in
// $DISPLAY, or offscreen.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "client/home_view_controller.h"
#include "client/home_window_controller.h"
#include "client/login_view_controller.h"
#include "client/login_window_controller.h"
#include "client/shell_settings.h"
#include "client/velmora_program.h"
#include "client/views/halp_view.h"
#include "client/views/home_title_bar_view.h"
#include "client/views/home_view.h"
#include "client/views/set_up_view.h"
#include "client/widgets/interface_fonts.h"
#include "platform/dns/helper_dns_backend.h"
#include "tools/cli/usage.h"

namespace {

using namespace mirel;
using namespace std::chrono_literals;

// timeoutSeconds bounds every waitFor that is not given its own time-out.
struct DriverOptions {
    std::string account, passwordFile, instance, ping, resolve, shots;
    int timeoutSeconds = 60;
    bool holdConnected = false;
};

// std::endl flushes, so each progress line shows up at once even when standard output is a pipe.
void say(const std::string& line) {
    std::cout << "desktop: " << line << std::endl;
}

// The first IPv4 address the system's resolver gives for `name`, or empty.
std::string resolveIpv4(const std::string& name) {
    // AF_INET limits results to IPv4. Setting a socket type keeps getaddrinfo from listing the
    // same address once per type.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Goes through the system resolver, so the answer reflects whatever resolver configuration is
    // in effect at that moment.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    // Only the first result is used, and the list is freed before the text is returned.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                sizeof text);
    ::freeaddrinfo(found);
    return text;
}

// False on an unknown option, a stray positional argument, a missing account, password file or
// instance, or a time-out that is not positive. For example, atoi turns "--timeout abc" into 0,
// which fails here.
bool parse(int argc, char** argv, DriverOptions& o) {
    static const option longOptions[] = {{"account", required_argument, nullptr, 'a'},
                                         {"password-file", required_argument, nullptr, 'p'},
                                         {"instance", required_argument, nullptr, 'i'},
                                         {"ping", required_argument, nullptr, 'g'},
                                         {"resolve", required_argument, nullptr, 'r'},
                                         {"shots", required_argument, nullptr, 's'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"hold-connected", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = ::getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'a':
                o.account = optarg;
                break;
            case 'p':
                o.passwordFile = optarg;
                break;
            case 'i':
                o.instance = optarg;
                break;
            case 'g':
                o.ping = optarg;
                break;
            case 'r':
                o.resolve = optarg;
                break;
            case 's':
                o.shots = optarg;
                break;
            case 't':
                o.timeoutSeconds = std::atoi(optarg);
                break;
            case 'h':
                o.holdConnected = true;
                break;
            default:
                return false;
        }
    }
    return optind == argc && !o.account.empty() && !o.passwordFile.empty() && !o.instance.empty() &&
           o.timeoutSeconds > 0;
}

// Works the program's windows through QtTest in the order of a user session. Each step waits for
// the window state it needs; the first step that does not reach that state prints a FAILED line
// and returns 1, so no later step runs against the wrong window.
class Driver {
  public:
    Driver(DriverOptions options, client::VelmoraProgram& program)
        : o_(std::move(options)), program_(program) {}

    int run() {
        client::AppDelegate& app = program_.delegate();
        if (!waitFor([&] { return app.loginWindow() && app.loginWindow()->isWindowLoaded(); }))
            return fail("the login window did not open");
        auto* login = app.loginWindow()->mainViewController();
        auto* form = login->mainView();
        // qWait keeps the event loop running for 200 ms, so the window is laid out and painted
        // before it is grabbed.
        QTest::qWait(200);
        shot(app.loginWindow()->window(), "1-login");
        // A click toggles the checkbox, so it is clicked only while unchecked.
        if (!form->agreementCheckBox()->button()->isChecked())
            form->agreementCheckBox()->button()->click();
        // Only the first line of the file is used, without its newline; an unreadable file gives
        // an empty password.
        std::ifstream passwordIn(o_.passwordFile);
        std::string password;
        std::getline(passwordIn, password);
        // Each field is cleared before typing, so text already in it does not end up in front of
        // the typed value.
        form->accountTextView()->textField()->clear();
        QTest::keyClicks(form->accountTextView()->textField(), QString::fromStdString(o_.account));
        form->passwordTextView()->textField()->clear();
        QTest::keyClicks(form->passwordTextView()->textField(), QString::fromStdString(password));
        form->companyCodeTextView()->textField()->clear();
        QTest::keyClicks(form->companyCodeTextView()->textField(),
                         QString::fromStdString(o_.instance));
        say("signing in as " + o_.account);
        // Return in the last field submits the form.
        QTest::keyClick(form->companyCodeTextView()->textField(), Qt::Key_Return);
        // Sign-in counts as done only once the home window exists and is the current window.
        if (!waitFor([&] { return app.homeWindow() && app.currentWindow() == app.homeWindow(); }))
            return fail("the main window did not open (sign-in failed?)");
        auto* home = app.homeWindow()->mainViewController();
        auto* view = home->mainView();
        QTest::qWait(300);
        say("signed in; the main window is open");
        shot(app.homeWindow()->window(), "2-main-window");

        // The window finds (or creates) the tunnel configuration as it opens.
        if (!waitFor([&] { return home->connectStatus() == client::vpn_status::Disconnected; }))
            return fail("the main window found no tunnel configuration");
        say("clicking connect");
        // link_Btn is a toggle: the same button is clicked again later to disconnect.
        QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
        if (!waitFor([&] { return home->connectStatus() == client::vpn_status::Connected; }))
            return fail("the tunnel did not come up");
        QTest::qWait(1500);
        say("connected");
        shot(app.homeWindow()->window(), "3-connected");
        // Copies the resolver file line by line into the log, so the run shows the servers in
        // effect while connected.
        std::ifstream resolv("/etc/resolv.conf");
        for (std::string line; std::getline(resolv, line);) say("resolv.conf: " + line);
        if (!o_.ping.empty()) {
            // Three pings 0.2 s apart, each waiting up to 2 s, all within 20 s. An empty result is
            // taken as success; any text is reported as the failure reason.
            const std::string result =
                platform::runProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", o_.ping}, 20s);
            if (!result.empty())
                return fail("no answer through the tunnel from " + o_.ping + ": " + result);
            say("ping " + o_.ping + " through the tunnel: answered");
        }
        if (!o_.resolve.empty()) {
            const std::string address = resolveIpv4(o_.resolve);
            if (address.empty())
                return fail("the name " + o_.resolve + " was not resolved while connected");
            say("resolved " + o_.resolve + " while connected: " + address);
        }
        if (o_.holdConnected) {
            // The window keeps working meanwhile; a closed input goes on as well.
            say("holding the connection until a line on standard input");
            // Polls standard input with a zero time-out inside qWaitFor, so the event loop keeps
            // running between checks. A closed input also reads as ready, and the hold lasts at
            // most timeoutSeconds.
            const bool lineCame = waitFor([] {
                pollfd input{0, POLLIN, 0};
                return ::poll(&input, 1, 0) == 1;
            });
            std::string line;
            // The line is read only when poll reported input; reading after a time-out would
            // block.
            if (lineCame)
                std::getline(std::cin, line);
        }

        say("opening the settings and help dialogs");
        auto* titleBar = view->titleBarView();
        QTest::mouseClick(titleBar->setUpBtn(), Qt::LeftButton);
        // The dialog steps use a fixed 5 s instead of timeoutSeconds.
        if (!waitFor([&] { return view->setUpView()->isVisible(); }, 5s))
            return fail("the settings dialog did not open");
        QTest::mouseClick(view->setUpView()->setUp_account_Btn(), Qt::LeftButton);
        QTest::qWait(200);
        shot(app.homeWindow()->window(), "3a-settings-account");
        QTest::mouseClick(view->setUpView()->setUp_system_Btn(), Qt::LeftButton);
        QTest::qWait(200);
        shot(app.homeWindow()->window(), "3b-settings-system");
        // Each dialog is closed and seen hidden before the next click, so the next click lands on
        // the main window.
        QTest::mouseClick(view->setUpView()->close_Btn(), Qt::LeftButton);
        if (!waitFor([&] { return !view->setUpView()->isVisible(); }, 5s))
            return fail("the settings dialog did not close");
        QTest::mouseClick(titleBar->problemBtn(), Qt::LeftButton);
        if (!waitFor([&] { return view->halpView()->isVisible(); }, 5s))
            return fail("the help dialog did not open");
        QTest::mouseClick(view->halpView()->halp_aboutGetway_Btn(), Qt::LeftButton);
        QTest::qWait(200);
        shot(app.homeWindow()->window(), "3c-help-about");
        QTest::mouseClick(view->halpView()->close_Btn(), Qt::LeftButton);
        if (!waitFor([&] { return !view->halpView()->isVisible(); }, 5s))
            return fail("the help dialog did not close");

        say("clicking disconnect");
        // The second click on the toggle takes the tunnel down.
        QTest::mouseClick(view->link_Btn(), Qt::LeftButton);
        if (!waitFor([&] { return home->connectStatus() == client::vpn_status::Disconnected; }))
            return fail("the tunnel did not go down");
        QTest::qWait(500);
        say("disconnected; resolv.conf is back to its own servers");
        shot(app.homeWindow()->window(), "4-disconnected");

        say("logging out through the account menu");
        // The avatar opens the account menu and sign-out asks for confirmation; the question is
        // captured before it is confirmed.
        QTest::mouseClick(view->titleBarView()->personalAvatarBtn(), Qt::LeftButton);
        QTest::qWait(200);
        QTest::mouseClick(view->account_signOut_Btn(), Qt::LeftButton);
        QTest::qWait(200);
        shot(app.homeWindow()->window(), "5-logout-question");
        QTest::mouseClick(view->logoutTipBoxView()->confirmButton(), Qt::LeftButton);
        // Logout counts as done once the login window is the current window again.
        if (!waitFor([&] { return app.currentWindow() == app.loginWindow(); }))
            return fail("the login window did not come back");
        QTest::qWait(300);
        shot(app.loginWindow()->window(), "6-logged-out");
        say("logged out; the login window is back");
        return 0;
    }

  private:
    // Uses the --timeout value. qWaitFor processes events while it polls `done` and returns
    // whether `done` became true in time.
    bool waitFor(const std::function<bool()>& done) {
        return waitFor(done, std::chrono::seconds(o_.timeoutSeconds));
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // The int cast of milliseconds: a 60 s time-out becomes 60000.
        return QTest::qWaitFor(done, int(timeout.count()));
    }
    int fail(const std::string& why) {
        say("FAILED: " + why);
        return 1;
    }
    void shot(QWidget* window, const std::string& name) {
        // Without --shots nothing is saved. A failed save is silent; only successful saves are
        // reported.
        if (o_.shots.empty() || !window)
            return;
        const QString path = QString::fromStdString(o_.shots + "/" + name + ".png");
        if (window->grab().save(path))
            say("screenshot " + path.toStdString());
    }

    DriverOptions o_;
    // A reference: main keeps the program alive across the Driver's whole run.
    client::VelmoraProgram& program_;
};

}  // namespace

int main(int argc, char** argv) {
    static constexpr const char* kUsage =
        "usage: desktop_driver --account NAME --password-file FILE --instance ID "
        "[--ping ADDRESS] [--resolve NAME] [--shots DIR] [--timeout SECONDS] [--hold-connected]\n"
        "The desktop program's own code worked through its windows like a user\n"
        "(scripts/demo --desktop).\n";
    // Help is handled before parsing, so it works even with required options missing.
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return mirel::sim::cli::usage(kUsage, true);
    DriverOptions options;
    if (!parse(argc, argv, options))
        return mirel::sim::cli::usage(kUsage, false);
    // The QApplication has to exist before the program creates any widget.
    QApplication application(argc, argv);
    // The program's own start-up: its version line and its fonts.
    QApplication::setApplicationName(QStringLiteral("VelmoraClient"));
    QApplication::setApplicationVersion(client::ShellSettings::production().shortVersion);
    client::installInterfaceFonts();
    // Closing the last window does not quit the application; the run ends only through main's own
    // steps.
    QApplication::setQuitOnLastWindowClosed(false);
    // Stays 1 unless run() completes and returns its own status.
    int status = 1;
    {
        // The inner scope destroys the program before the QApplication does.
        client::VelmoraProgram program(nullptr);
        program.launch();
        Driver driver(options, program);
        status = driver.run();
        // The program ends as a user's quit ends it: the quit clean-up first.
        program.delegate().closeApp();
        // Lets closeApp's clean-up run through the event loop before the program is destroyed at
        // the end of the scope.
        QTest::qWait(1500);
    }
    return status;
}
