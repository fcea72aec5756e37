/*
 * A fixture that launches the application delegate on ShellHarness with its login window showing,
 * plus helpers the login suites share. The agreement flag is stored before the test's `prepare`
 * hook runs, so a test may change or drop it before launch. ConsoleCapture replaces the Qt message
 * handler for its lifetime and collects every message in one static list. The fill and query
 * helpers work on the login view's fields and warning label.
 */
#pragma once

// A launched program on the fakes with its login window shown, and helpers
// the login window's suites share.
#include <QtTest>
#include <functional>
#include <mutex>

#include "client/login_view_controller.h"
#include "mirel/model/api_response.h"
#include "tests/client/fakes.h"

namespace mirel::testing {

using client::LoadingButton;
using client::LoginView;
using client::LoginViewController;

// The code comes from the caller and the message is fixed, so a test can produce a reply for any
// code, including ones the generator has no text for.
inline std::string replyWithCode(std::int64_t code) {
    apiResponse answer;
    answer.Code = code;
    answer.Message = "reply";
    return answer.toJson();
}

// Every line written to the console while it lives.
class ConsoleCapture {
  public:
    // The list is static and shared, so each capture empties it at the start; messages are not
    // passed on to the previous handler while this one is installed.
    ConsoleCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&ConsoleCapture::handle);
    }
    ~ConsoleCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    // Looks for a substring, so a message with more text around `text` still counts; read under
    // the same lock the handler writes under.
    bool contains(const QString& text) const {
        std::lock_guard lock(mutex());
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

// A launched program on the fakes with its login window shown.
struct LoginFixture {
    // The flag is stored before `prepare` so a test can override it; qWait(0) lets zero-delay
    // timers queued during launch run before the test continues.
    explicit LoginFixture(std::function<void(ShellHarness&)> prepare = {}) {
        h.settings->setValue("isSelectAgreement", "YES");
        if (prepare)
            prepare(h);
        h.makeDelegate().applicationDidFinishLaunching();
        controller = h.delegate->loginWindow()->mainViewController();
        view = controller->mainView();
        QTest::qWait(0);
    }
    void fill(const QString& account, const QString& password, const QString& instance) {
        view->accountTextView()->textField()->setText(account);
        view->passwordTextView()->textField()->setText(password);
        view->companyCodeTextView()->textField()->setText(instance);
    }
    bool onMainWindow() const {
        // homeWindow is checked first so that, with no home window, a null current window does not
        // count as the main one.
        return h.delegate->homeWindow() && h.delegate->currentWindow() == h.delegate->homeWindow();
    }
    int buttonStyle() const { return view->loginBtn()->buttonStatusStyle(); }
    // A hidden label counts as no warning even if it still holds old text.
    QString warning() const {
        return view->warninglabel()->isVisible() ? view->warninglabel()->text() : QString();
    }
    int highlighted() const {
        // Sums 2 for account, 4 for password and 8 for the instance field, so account and instance
        // highlighted give 10.
        return (view->accountTextView()->ishighlighted() ? 2 : 0) +
               (view->passwordTextView()->ishighlighted() ? 4 : 0) +
               (view->companyCodeTextView()->ishighlighted() ? 8 : 0);
    }

    ShellHarness h;
    LoginViewController* controller = nullptr;
    LoginView* view = nullptr;
};

}  // namespace mirel::testing
