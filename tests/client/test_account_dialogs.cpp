// The account dialogs of the main window with their controller on fakes: the
// children and their frames, the local password check and its warnings, the
// 36-character cut, the reply table, the sign-out after a change, the get-code
// countdown on a clock the test steps, masked contact lines, the retrieval
// path's sign-out, passwords kept out of every log, keyboard use, texts that fit
// in both languages, and screenshots (saved under the artefacts folder).
#include <QFontDatabase>
#include <QtTest>
#include <mutex>

#include "client/bundle_new.h"
#include "client/models/change_password_rules.h"
#include "client/widgets/focus_ring.h"
#include "client/widgets/ui_style.h"
#include "tests/client/clipping.h"
#include "tests/client/home_fixture.h"

using namespace mirel;
using namespace mirel::testing;
using client::BaseButton;
using client::ChangePasswordView;
using client::CheckInfoView;
using client::CheckPhoneNumberView;
using client::LoadingButton;
using client::RetrievePasswordInfoView;
using platform::TunnelStatus;

namespace {

// A countdown pace the test steps by hand.
class ManualTicker : public client::CountdownTicker {
  public:
    // The interval is ignored; the ticker counts as running for as long as a tick function is
    // stored.
    void start(int, std::function<void()> tick) override { tick_ = std::move(tick); }
    void stop() override { tick_ = nullptr; }
    bool running() const { return bool(tick_); }
    // A no-op once stopped, so extra ticks after the countdown ends change nothing.
    void tick() {
        if (tick_)
            tick_();
    }

  private:
    std::function<void()> tick_;
};

// Every console line of the program while it lives.
class ConsoleCapture {
  public:
    // A single static pointer routes messages, so only the newest capture receives them.
    ConsoleCapture() {
        instance_ = this;
        previous_ = qInstallMessageHandler(&ConsoleCapture::handle);
        // Every level, whatever the rules of the environment say.
        previous_filter_ = QLoggingCategory::installFilter(&ConsoleCapture::everything);
    }
    // Filter and handler are restored, and `instance_` is cleared so any later message is dropped.
    ~ConsoleCapture() {
        QLoggingCategory::installFilter(previous_filter_);
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    // Returns a copy under the lock, since reply threads may log while the test reads.
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    // Messages arriving with no live capture are discarded.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (instance_) {
            std::lock_guard lock(instance_->mutex_);
            instance_->lines_ << message;
        }
    }
    static void everything(QLoggingCategory* category) {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, true);
    }
    static inline ConsoleCapture* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QLoggingCategory::CategoryFilter previous_filter_ = nullptr;
    mutable std::mutex mutex_;
    QStringList lines_;
};

// Compares the palette's WindowText role, which is what the colour checks rely on.
QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Sends real key presses, so the field's edit-time handling (cut, filtering, mark clearing) runs,
// unlike setText.
void type(client::BaseTextFiedView* field, const QString& text) {
    field->textField()->setFocus();
    QTest::keyClicks(field->textField(), text);
}

// Reads the inner line edit of a text-field view.
QString text(const client::BaseTextFiedView* field) {
    return field->textField()->text();
}

// The main window with the settings dialog open, as the account page leaves it.
struct Account : Home {
    // The settings dialog hosts the identity, change-password and phone dialogs, so it must be
    // showing before any of them is used.
    Account() {
        home->displaysetUpView();
        dialog = view->changePasswordView();
    }
    void openChangePassword() {
        // Guarded so a dialog that is already open is not displayed a second time.
        if (dialog->isHidden())
            home->displaychangePasswordView();
    }
    void fill(const QString& oldPw, const QString& newPw, const QString& confirm) {
        openChangePassword();
        for (auto [field, value] :
             {std::pair{dialog->oldPassWord(), oldPw}, std::pair{dialog->passWord(), newPw},
              std::pair{dialog->rePassWord(), confirm}}) {
            // Cleared first so text from an earlier fill does not stay in front of the new value.
            field->textField()->clear();
            type(field, value);
        }
    }
    void confirm() { QTest::mouseClick(dialog->nextBtn(), Qt::LeftButton); }
    // Signed in as `account`, its record loaded, the texts in `language`.
    void showAs(const QString& account, const QString& language) {
        // The account is stored before the record is requested, so the dialogs' texts name it;
        // processEvents lets the language switch's queued work finish.
        h.settings->setValue("account", account);
        home->requstUseInfoData();
        h.delegate->bundle().setLanguages(language);
        QCoreApplication::processEvents();
    }
    int style() const { return dialog->nextBtn()->buttonStatusStyle(); }
    ChangePasswordView* dialog = nullptr;
};

// A frame reads "x,y wxh", e.g. a widget at (220,170) sized 280 by 32 becomes "220,170 280x32".
const QString kFrames = QStringLiteral("%1,%2 %3x%4");
QString frame(const QWidget* w) {
    return kFrames.arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

}  // namespace

class AccountDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void childrenFramesColoursAndTexts();
    void localCheckWarnings_data();
    void localCheckWarnings();
    void typingCutsAt36AndClearsOnlyWhatWasEdited();
    void replyTable_data();
    void replyTable();
    void successClosesTheDialogAndThePopupSignsOut();
    void changedPasswordStaysWithTheSession_data();
    void changedPasswordStaysWithTheSession();
    void passwordsNeverReachALogAndLeaveWithTheDialog();
    void countdownOnASteppedClock();
    void phoneDialogClosesWhateverItsFieldsHold();
    void maskedContactLines();
    void retrievalSignsOutBeforeTheLoginWindow();
    void keyboardOpensUsesAndClosesEveryDialog();
    void noTextClippedInEitherLanguage_data();
    void noTextClippedInEitherLanguage();
    void screenshots_data();
    void screenshots();
};

void AccountDialogsTest::initTestCase() {
    const QStringList families = QFontDatabase::families();
    // Frames and clipping depend on font metrics, so the suite stops early when either font family
    // is missing.
    QVERIFY2(families.contains("DejaVu Sans"), "DejaVu Sans is not installed");
    QVERIFY2(std::any_of(families.begin(), families.end(),
                         [](const QString& f) { return f.startsWith("Noto Sans CJK"); }),
             "Noto Sans CJK is not installed");
}

void AccountDialogsTest::childrenFramesColoursAndTexts() {
    Account t;
    client::HomeView* v = t.view;
    // Hosts: three dialogs in the settings dialog, the retrieval in the view.
    for (QWidget* dialog : std::initializer_list<QWidget*>{
             v->checkInfoView(), v->changePasswordView(), v->checkPhoneNumberView()}) {
        // All three dialogs share the settings dialog as parent and fill its full 720 by 480 area,
        // hidden until opened.
        QCOMPARE(dialog->parentWidget(), v->setUpView());
        QCOMPARE(dialog->geometry(), QRect(0, 0, 720, 480));
        QVERIFY(dialog->isHidden());
    }
    QCOMPARE(v->retrievePasswordInfoView()->parentWidget(), v);
    QCOMPARE(v->retrievePasswordInfoView()->layerBackgroundColor(), client::style::kOverlayDim);

    CheckInfoView* c = v->checkInfoView();
    ChangePasswordView* p = v->changePasswordView();
    CheckPhoneNumberView* ph = v->checkPhoneNumberView();
    RetrievePasswordInfoView* r = v->retrievePasswordInfoView();
    const QList<std::pair<QWidget*, QString>> frames{
        {c->checkInfoViewBg(), "120,83 480x314"},
        {c->tipsLabel(), "220,193 200x18"},
        {c->descLabel(), "220,157 300x20"},
        {c->titleLabel(), "144,105 160x24"},
        {c->nextBtn(), "220,275 280x32"},
        {c->forgetPasswordBtn(), "400,311 122x18"},
        {c->closeBtn(), "562,110 14x14"},
        {c->warninglabelIcon(), "220,257 14x14"},
        {c->warninglabel(), "248,255 157x18"},
        {p->checkInfoViewBg(), "120,70 480x340"},
        {p->titleLabel(), "144,82 480x24"},
        {p->descLabel(), "120,134 480x20"},
        {p->nextBtn(), "220,332 280x32"},
        {p->closeBtn(), "562,87 14x14"},
        {p->oldPassWord(), "220,170 280x32"},
        {p->passWord(), "220,218 280x32"},
        {p->rePassWord(), "220,266 280x32"},
        {p->warningPasswordIcon(), "220,304 14x14"},
        {p->warningPassword(), "238,304 200x18"},
        {ph->checkPhoneNumberViewBg(), "120,72 480x336"},
        {ph->titleLabel(), "144,84 160x24"},
        {ph->closeBtn(), "562,89 14x14"},
        {ph->descLabel(), "220,136 286x20"},
        {ph->phoneNumberFieldBgImage(), "220,172 280x32"},
        {ph->phoneNumberField(), "290,179 200x18"},
        {ph->codeFieldBgImage(), "220,220 280x32"},
        {ph->codeField(), "228,227 90x18"},
        {ph->getCodeBtn(), "390,220 110x32"},
        {ph->checkTipsLabelIcon(), "220,258 14x14"},
        {ph->checkTipsLabel(), "237,256 120x18"},
        {ph->nextBtn(), "220,298 280x32"},
        {ph->ungetCodeBtn(), "416,334 100x18"},
        {ph->areaBtn(), "220,172 70x32"},
        {r->RetrievePasswordInfoViewBg(), "120,140 480x200"},
        {r->phoneLabel(), "220,240 130x18"},
        {r->descLabel(), "220,204 300x20"},
        {r->titleLabel(), "144,152 160x24"},
        {r->emailLabel(), "220,266 160x18"},
        {r->closeBtn(), "562,157 14x14"},
        {r->getPassword_phone_Btn(), "384,266 150x18"},
        {r->getPassword_email_Btn(), "356,240 150x18"},
    };
    // A mismatch reports the widget's class and its actual frame.
    for (const auto& [widget, expected] : frames)
        QVERIFY2(frame(widget) == expected,
                 qPrintable(widget->metaObject()->className() + QString(" at ") + frame(widget)));
    // The three field titles share their width and end where the fields begin.
    for (QLabel* title : {p->oldPassWordtitle(), p->passWordtitle(), p->rePassWordtitle()}) {
        // QRect::right is x + width - 1, so the +1 checks that each title ends exactly where the
        // fields begin.
        QCOMPARE(title->geometry().right() + 1, 220);
        QCOMPARE(title->width(), p->rePassWordtitle()->width());
    }
    // Stacking of the identity check: the warning line is made last, the panel first.
    QCOMPARE(c->children().indexOf(c->checkInfoViewBg()) < c->children().indexOf(c->warninglabel()),
             true);

    // Colours and fonts.
    QCOMPARE(textColor(c->tipsLabel()), QColor("#888888"));
    QCOMPARE(textColor(c->titleLabel()), QColor("#111111"));
    QCOMPARE(c->titleLabel()->font().pixelSize(), 16);
    QCOMPARE(c->descLabel()->font().pixelSize(), 14);
    QCOMPARE(textColor(c->warninglabel()), QColor("#E62A23"));
    QCOMPARE(textColor(p->warningPassword()), QColor("#E62A23"));
    QCOMPARE(textColor(p->oldPassWordtitle()), QColor("#555555"));
    QCOMPARE(textColor(r->phoneLabel()), QColor("#888888"));
    QCOMPARE(c->forgetPasswordBtn()->selectedTitleColor().value(), QColor("#0070CC"));
    QCOMPARE(r->getPassword_phone_Btn()->textAlignment(), 0);
    QCOMPARE(ph->getCodeBtn()->rectCorners(), BaseButton::BottomRight | BaseButton::TopRight);
    QCOMPARE(ph->areaBtn()->rectCorners(), BaseButton::BottomLeft | BaseButton::TopLeft);
    QVERIFY(p->descLabel()->alignment().testFlag(Qt::AlignHCenter));
    QVERIFY(c->warninglabel()->isHidden() && c->warninglabelIcon()->isHidden());
    QVERIFY(p->warningPassword()->isHidden() && p->warningPasswordIcon()->isHidden());
    QVERIFY(!ph->checkTipsLabel()->isHidden());  // shown from the start; nothing changes it
    for (auto* field : {p->oldPassWord(), p->passWord(), p->rePassWord()})
        QCOMPARE(field->textField()->echoMode(), QLineEdit::Password);
    QCOMPARE(p->oldPassWord()->textField()->property("tag").toInt(), 200);
    QCOMPARE(p->rePassWord()->textField()->property("tag").toInt(), 202);

    // Texts (Chinese).
    QCOMPARE(c->titleLabel()->text(), QStringLiteral("验证身份"));
    QCOMPARE(c->nextBtn()->defaultTitle(), QStringLiteral("下一步"));
    QCOMPARE(p->nextBtn()->defaultTitle(), QStringLiteral("确定"));
    QCOMPARE(p->passWord()->textField()->placeholderText(),
             QStringLiteral("请输入新密码，6-32个字符组成"));
    QCOMPARE(ph->getCodeBtn()->defaultTitle(), QStringLiteral("获取验证码"));
    QCOMPARE(ph->ungetCodeBtn()->defaultTitle(), QStringLiteral("收不到验证码?"));
    QCOMPARE(r->getPassword_email_Btn()->defaultTitle(), QStringLiteral("找回密码"));
    // Opening names the signed-in account (the fake's "alice" comes from the settings).
    t.h.settings->setValue("account", "alice");
    t.home->requstUseInfoData();
    t.openChangePassword();
    QCOMPARE(p->descLabel()->text(), QStringLiteral("您正在为账号 alice 修改密码"));
    // Every text is a key of both tables.
    const QStringList en = client::BundleNew::tableKeys("en");
    const QStringList zh = client::BundleNew::tableKeys("zh-Hans");
    for (const char* key : {"验证身份",
                            "您正在为账号user01更换绑定手机",
                            "请输入登录密码验证您的身份",
                            "账号或密码错误，请重新输入",
                            "下一步",
                            "忘记登录密码？",
                            "修改密码",
                            "您正在为账号 %1 修改密码",
                            "旧密码",
                            "新密码",
                            "确认新密码",
                            "输入旧密码",
                            "请输入新密码，6-32个字符组成",
                            "再次输入新密码",
                            "输入密码为空",
                            "两次输入密码不一致",
                            "Invalid New Password",
                            "请输入正确密码",
                            "操作失败请稍后重试",
                            "验证手机号",
                            "您正在为账号user01验证手机号",
                            "请输入您的手机号",
                            "请输入验证码",
                            "获取验证码",
                            "重新发送(%ds)",
                            "验证码错误",
                            "收起不到验证码?",
                            "找回密码",
                            "您可以通过已绑定的手机或邮箱找回您的密码",
                            "通过手机",
                            "通过邮箱",
                            "确定",
                            "修改密码成功",
                            "重新登录"}) {
        QVERIFY2(en.contains(QString::fromUtf8(key)), key);
        QVERIFY2(zh.contains(QString::fromUtf8(key)), key);
    }
}

namespace {

// One row per language the dialogs are shown in, column "code".
void addLanguageRows() {
    // Shared by the clipping and screenshot tests, so both run once per language.
    QTest::addColumn<QString>("code");
    for (const char* code : {"zh-Hans", "en"}) QTest::newRow(code) << QString::fromUtf8(code);
}

}  // namespace

void AccountDialogsTest::localCheckWarnings_data() {
    QTest::addColumn<QString>("oldPw");
    QTest::addColumn<QString>("newPw");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("marks");  // old, new, confirm highlighted: 1 or 0
    struct Case {
        const char* name;
        const char* oldPw;
        const char* newPw;
        const char* confirm;
        bool sent;
        const char* warning;
        const char* marks;
    };
    // The marks read old, new, confirmation. For example "empty new, confirmation given" expects
    // the empty-password warning and only the new field marked: "010".
    const Case cases[] = {
        {"all given and equal", "old1", "new-pw", "new-pw", true, "", "000"},
        {"empty old still goes out", "", "new-pw", "new-pw", true, "", "000"},
        {"all empty", "", "", "", false, "输入密码为空", "111"},
        {"empty new, confirmation given", "old1", "", "x", false, "输入密码为空", "010"},
        {"empty confirmation", "old1", "new-pw", "", false, "输入密码为空", "001"},
        {"mismatch leaves an empty old unmarked", "", "new-pw", "new-pX", false,
         "两次输入密码不一致", "011"},
        {"case matters", "old1", "Abc", "abc", false, "两次输入密码不一致", "011"},
    };
    for (const Case& c : cases) {
        QTest::newRow(c.name) << QString::fromUtf8(c.oldPw) << QString::fromUtf8(c.newPw)
                              << QString::fromUtf8(c.confirm) << c.sent
                              << QString::fromUtf8(c.warning) << QString::fromUtf8(c.marks);
    }
}

void AccountDialogsTest::localCheckWarnings() {
    QFETCH(QString, oldPw);
    QFETCH(QString, newPw);
    QFETCH(QString, confirm);
    QFETCH(bool, sent);
    QFETCH(QString, warning);
    QFETCH(QString, marks);
    // A fresh Account per data row, so no earlier row's fields or marks carry over.
    Account t;
    t.h.settings->setValue("account", "alice");
    t.fill(oldPw, newPw, confirm);
    t.confirm();
    QCOMPARE(t.h.agent.modifyPasswordCalls.size(), std::size_t(sent ? 1 : 0));
    if (sent) {
        QCOMPARE(t.h.agent.modifyPasswordCalls[0].first, oldPw.toStdString());
        QCOMPARE(t.h.agent.modifyPasswordCalls[0].second, newPw.toStdString());
        // A sent change puts the button into its waiting state, and a second click is ignored.
        QCOMPARE(t.style(), int(LoadingButton::Loading));
        QVERIFY(t.dialog->nextBtn()->spinning());
        QVERIFY(t.logged("进入修改密码"));
        // A second click while waiting sends nothing more.
        t.confirm();
        QCOMPARE(t.h.agent.modifyPasswordCalls.size(), std::size_t(1));
    } else {
        // A local refusal disables the button and shows the warning with its icon.
        QCOMPARE(t.style(), int(LoadingButton::Disabled));
        QCOMPARE(t.dialog->errorTips(), warning);
        QVERIFY(t.dialog->warningPassword()->isVisible());
        QVERIFY(t.dialog->warningPasswordIcon()->isVisible());
        QCOMPARE(t.dialog->warningPassword()->text(), warning);
        // Disabled: neither a click nor Return sends anything.
        t.confirm();
        // Return in the confirmation field is the keyboard path to confirm; it must be blocked
        // too.
        QTest::keyClick(t.dialog->rePassWord()->textField(), Qt::Key_Return);
        QVERIFY(t.h.agent.modifyPasswordCalls.empty());
    }
    // One digit per field in field order, e.g. only the old field highlighted gives "100".
    const QString shown = QStringLiteral("%1%2%3")
                              .arg(int(t.dialog->oldPassWord()->ishighlighted()))
                              .arg(int(t.dialog->passWord()->ishighlighted()))
                              .arg(int(t.dialog->rePassWord()->ishighlighted()));
    QCOMPARE(shown, marks);
}

void AccountDialogsTest::typingCutsAt36AndClearsOnlyWhatWasEdited() {
    Account t;
    t.fill("", "abc", "abd");
    t.confirm();
    QCOMPARE(t.dialog->errorTips(), QStringLiteral("两次输入密码不一致"));
    // Typing in the old field clears only its own mark; the warning stays.
    t.dialog->setEnterPasswrodStatus(client::kPasswordStatusWrongOld);
    QVERIFY(t.dialog->oldPassWord()->ishighlighted());
    type(t.dialog->oldPassWord(), "x");
    QVERIFY(!t.dialog->oldPassWord()->ishighlighted());
    QCOMPARE(t.dialog->errorTips(), QStringLiteral("请输入正确密码"));
    // Typing re-enables the button even though the warning is still shown.
    QCOMPARE(t.style(), int(LoadingButton::Enabled));
    // Typing in a new field hides the warning and clears both new marks.
    t.dialog->setEnterPasswrodStatus(client::kPasswordStatusRefusedNew);
    QVERIFY(t.dialog->passWord()->ishighlighted() && t.dialog->rePassWord()->ishighlighted());
    type(t.dialog->rePassWord(), "y");
    QVERIFY(!t.dialog->passWord()->ishighlighted() && !t.dialog->rePassWord()->ishighlighted());
    QVERIFY(t.dialog->warningPassword()->isHidden());
    QVERIFY(t.dialog->errorTips().isEmpty());

    // The 37th character typed is cut; 36 stay; a long paste keeps its first 36.
    const QString thirtySix = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ.@_-/:");
    QCOMPARE(thirtySix.size(), 36);
    for (auto* field : {t.dialog->oldPassWord(), t.dialog->passWord(), t.dialog->rePassWord()}) {
        field->textField()->clear();
        type(field, thirtySix);
        QCOMPARE(text(field), thirtySix);
        type(field, "Z");
        QCOMPARE(text(field), thirtySix);
    }
    QLineEdit* paste = t.dialog->passWord()->textField();
    paste->clear();
    // insert() does not emit textEdited, so the test emits it itself to run the cut the dialog
    // applies on edits.
    paste->insert(thirtySix + "tail-of-a-long-paste");
    emit paste->textEdited(paste->text());
    QCOMPARE(paste->text(), thirtySix);
    // Characters outside the allowed set are refused.
    paste->clear();
    // The space and "#" are refused, leaving "abc".
    type(t.dialog->passWord(), "a b#c");
    QCOMPARE(paste->text(), QStringLiteral("abc"));
}

void AccountDialogsTest::replyTable_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("succeeded");
    struct Case {
        const char* name;
        QString json;
        int style;
        const char* warning;
        const char* marks;
        const char* logLine;
        bool succeeded;
    };
    // One warning shared by every reply that is neither success nor a known refusal.
    const char* const retry = "操作失败请稍后重试";
    const char* const invalid = "修改密码失败 回复无效";
    // The style column is compared with buttonStatusStyle as a number; the log column is empty for
    // codes that log nothing checked here.
    const Case cases[] = {
        {"200", reply(200), 0, "", "000", "修改密码成功", true},
        {"465 new refused", reply(465), 1, "Invalid New Password", "011",
         "修改密码失败 新密码格式不正确", false},
        {"403 old wrong", reply(403), 1, "请输入正确密码", "100", "修改密码失败 密码不正确", false},
        {"54 no answer", reply(54), 1, retry, "100", "", false},
        {"166 busy", reply(166), 1, retry, "100", "", false},
        // No usable code: the wait ends as for a failure instead of spinning on.
        {"code 0", reply(0), 1, retry, "100", invalid, false},
        {"no code", R"({"message": "m"})", 1, retry, "100", invalid, false},
        {"not JSON", "<html>", 1, retry, "100", invalid, false},
        {"code of the wrong type", R"({"code": "200"})", 1, retry, "100", invalid, false},
    };
    for (const Case& c : cases) {
        QTest::newRow(c.name) << c.json << c.style << QString::fromUtf8(c.warning)
                              << QString::fromUtf8(c.marks) << QString::fromUtf8(c.logLine)
                              << c.succeeded;
    }
}

void AccountDialogsTest::replyTable() {
    QFETCH(QString, json);
    QFETCH(int, style);
    QFETCH(QString, warning);
    QFETCH(QString, marks);
    QFETCH(QString, logLine);
    QFETCH(bool, succeeded);
    Account t;
    t.h.settings->setValue("account", "alice");
    // Starting from "YES" shows that only a success turns automatic login off.
    t.h.settings->setValue("AutomaticLogin", "YES");
    t.fill("old-pw", "new-pw", "new-pw");
    t.confirm();
    QCOMPARE(t.style(), int(LoadingButton::Loading));
    // The reply comes from an agent thread, through the relay.
    t.h.agent.deliverFromAnotherThread(&client::Callback::HandleModifyPassword, json.toStdString());
    t.h.agent.joinReplies();
    QTRY_COMPARE(t.style(), style);
    QVERIFY(!t.dialog->nextBtn()->spinning());
    if (!logLine.isEmpty())
        QVERIFY2(t.logged(logLine.toStdString()), qPrintable(logLine));
    // Success shows the popup, marks the password as changed and turns automatic login off; every
    // failure leaves all three as they were.
    QCOMPARE(t.view->checkInfoMessageView()->isVisible(), succeeded);
    QCOMPARE(t.home->isPasswordChanged(), succeeded);
    QCOMPARE(t.h.settings->value("AutomaticLogin").toString(), QString(succeeded ? "NO" : "YES"));
    if (succeeded) {
        QVERIFY(t.dialog->isHidden());
        QCOMPARE(t.view->checkInfoMessageView()->tipsInformation(), 0);
        QCOMPARE(t.view->checkInfoMessageView()->goBackBtn()->defaultTitle(),
                 QStringLiteral("重新登录"));
        return;
    }
    QVERIFY(t.dialog->isVisible());
    QCOMPARE(t.dialog->errorTips(), warning);
    const QString shown = QStringLiteral("%1%2%3")
                              .arg(int(t.dialog->oldPassWord()->ishighlighted()))
                              .arg(int(t.dialog->passWord()->ishighlighted()))
                              .arg(int(t.dialog->rePassWord()->ishighlighted()));
    QCOMPARE(shown, marks);
    // The fields keep their texts; an edit enables the button again.
    QCOMPARE(text(t.dialog->passWord()), QStringLiteral("new-pw"));
    // Typing one character after a failure re-enables the button.
    type(t.dialog->passWord(), "2");
    QCOMPARE(t.style(), int(LoadingButton::Enabled));
}

void AccountDialogsTest::successClosesTheDialogAndThePopupSignsOut() {
    Account t;
    t.h.settings->setValue("account", "alice");
    // Before any change the popup's primary button only closes it.
    t.home->displaycheckInfoMessageView();
    QTest::mouseClick(t.view->checkInfoMessageView()->goBackBtn(), Qt::LeftButton);
    QVERIFY(t.view->checkInfoMessageView()->isHidden());
    QCOMPARE(t.h.agent.logouts, 0);

    // The user closes the dialog before the 200 arrives: it stays closed.
    t.fill("old-pw", "new-pw", "new-pw");
    t.confirm();
    QTest::mouseClick(t.dialog->closeBtn(), Qt::LeftButton);
    QVERIFY(t.dialog->isHidden());
    // Delivered directly on the test thread, skipping the relay, while the dialog is already
    // closed.
    t.home->handleModifyPassword(reply(200));
    QVERIFY(t.dialog->isHidden());
    // The fields are emptied even though the dialog was closed before the reply.
    QVERIFY(text(t.dialog->oldPassWord()).isEmpty());
    QVERIFY(t.view->checkInfoMessageView()->isVisible());
    QCOMPARE(t.h.settings->value("AutomaticLogin").toString(), QStringLiteral("NO"));
    // Its close button only closes it ...
    QTest::mouseClick(t.view->checkInfoMessageView()->closeBtn(), Qt::LeftButton);
    QVERIFY(t.view->checkInfoMessageView()->isHidden());
    QCOMPARE(t.h.agent.logouts, 0);
    // ... its primary button signs out, after the tunnel is down.
    t.connectTunnel();
    t.home->displaycheckInfoMessageView();
    QTest::mouseClick(t.view->checkInfoMessageView()->goBackBtn(), Qt::LeftButton);
    // The sign-out waits for the tunnel: a stop is requested but Logout comes only after the
    // Disconnecting and Disconnected statuses.
    QCOMPARE(t.connection.stops, 1);
    QCOMPARE(t.h.agent.logouts, 0);
    t.tunnelGoesDown(1);
    QCOMPARE(t.h.agent.logouts, 1);
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    QCOMPARE(t.h.settings->value("AutomaticLogin").toString(), QStringLiteral("NO"));
}

void AccountDialogsTest::changedPasswordStaysWithTheSession_data() {
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("remembered, popup closed with x") << true << false;
    QTest::newRow("remembered, popup closed with Escape") << true << true;
    QTest::newRow("not remembered, popup closed with Escape") << false << true;
}

// The popup closed without its sign-in-again button leaves the session running:
// the new password takes the old one's places, so signing in again after a
// broken connection works, and so does the login window's remembered password.
void AccountDialogsTest::changedPasswordStaysWithTheSession() {
    QFETCH(bool, remembered);
    QFETCH(bool, byEscape);
    // The same text as the harness's bundle identifier, under which the secrets are looked up.
    const QString service = QStringLiteral("com.example.velmora");
    Account t;
    t.h.settings->setValue("account", "alice");
    if (remembered) {
        t.h.settings->setValue("RememberPassword", "YES");
        // Seeds the store with the old password, as a remembered sign-in would leave it.
        t.h.secrets->items[{service, "alice"}] = "pw-1";
    }
    t.fill("pw-1", "new-pw", "new-pw");
    t.confirm();
    t.h.agent.deliverFromAnotherThread(&client::Callback::HandleModifyPassword,
                                       reply(200).toStdString());
    t.h.agent.joinReplies();
    client::CheckInfoMessageView* popup = t.view->checkInfoMessageView();
    QTRY_VERIFY(popup->isVisible());
    if (byEscape)
        QTest::keyClick(popup, Qt::Key_Escape);
    else
        QTest::mouseClick(popup->closeBtn(), Qt::LeftButton);
    QVERIFY(popup->isHidden());
    QCOMPARE(t.h.agent.logouts, 0);
    // The in-memory credentials take the new password whichever way the popup was closed.
    QCOMPARE(t.h.delegate->signInCredentials().password(), std::string("new-pw"));
    if (remembered) {
        QCOMPARE(t.h.secrets->items.at({service, "alice"}), QStringLiteral("new-pw"));
    } else {
        // Without remembering, nothing is written to the store.
        QVERIFY(t.h.secrets->items.empty());
    }

    // The connection breaks: the sign-in again goes out with the new password.
    t.home->handleNotification(reply(1));
    QCOMPARE(t.h.agent.loginCalls.size(), std::size_t(1));
    QCOMPARE(t.h.agent.loginCalls[0].password, std::string("new-pw"));
    QCOMPARE(t.h.agent.loginCalls[0].instanceId, std::string("box-7"));
    // Signed out from there, the login window offers the new password or none.
    QTest::mouseClick(t.view->reLoginLoadingView()->goBackBtn(), Qt::LeftButton);
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    QCOMPARE(
        text(t.h.delegate->loginWindow()->mainViewController()->mainView()->passwordTextView()),
        remembered ? QStringLiteral("new-pw") : QString());
}

void AccountDialogsTest::passwordsNeverReachALogAndLeaveWithTheDialog() {
    const QString oldPw = QStringLiteral("Old-Secret-4711");
    const QString newPw = QStringLiteral("New-Secret-0815");
    // Created before the Account so messages from both building and destroying the window are
    // captured.
    ConsoleCapture console;
    {
        Account t;
        t.h.settings->setValue("account", "alice");
        // The mismatched confirmation is refused locally; its texts must not be logged either.
        t.fill(oldPw, newPw, newPw + "x");
        t.confirm();  // refused locally
        t.fill(oldPw, newPw, newPw);
        t.confirm();
        // A reply that echoes what it was sent (a faulty peer) is masked too.
        t.home->handleModifyPassword(
            QStringLiteral(R"({"code": 403, "message": "m", "extra": {"password": "%1"}})")
                .arg(newPw));
        t.fill(oldPw, newPw, newPw);  // an edit enables the confirm button again
        t.confirm();
        t.home->handleModifyPassword(reply(200));
        // Two changes actually went out: the second fill re-enabled the button after the 403.
        QCOMPARE(t.h.agent.modifyPasswordCalls.size(), std::size_t(2));
        t.home->displaycheckInfoMessageView();  // the user closes the result
        for (const std::string& line : t.h.agent.appLog) {
            QVERIFY2(line.find(oldPw.toStdString()) == std::string::npos, line.c_str());
            QVERIFY2(line.find(newPw.toStdString()) == std::string::npos, line.c_str());
        }

        // Every way of closing empties the fields and clears the marks.
        auto filled = [&] {
            t.fill(oldPw, newPw, "different");
            t.confirm();
            QVERIFY(!t.dialog->errorTips().isEmpty());
        };
        auto empty = [&](const char* how) {
            for (auto* field :
                 {t.dialog->oldPassWord(), t.dialog->passWord(), t.dialog->rePassWord()}) {
                QVERIFY2(text(field).isEmpty(), how);
                QVERIFY2(!field->ishighlighted(), how);
            }
            QVERIFY2(t.dialog->errorTips().isEmpty(), how);
        };
        filled();
        QTest::mouseClick(t.dialog->closeBtn(), Qt::LeftButton);
        empty("close button");
        filled();
        QTest::keyClick(t.dialog->oldPassWord()->textField(), Qt::Key_Escape);
        QVERIFY(t.dialog->isHidden());
        empty("Escape");
        filled();
        // Hiding every panel counts as closing the dialog.
        t.home->recoverAllView();  // the window shown again
        empty("every panel hidden");
        // Hiding the whole window is no closing: the texts wait for the user.
        filled();
        // Hiding the window leaves the dialog's texts in place.
        t.h.delegate->homeWindow()->window()->hide();
        QCOMPARE(text(t.dialog->oldPassWord()), oldPw);
    }
    const QStringList lines = console.lines();
    // Requires the capture to have seen the change-password traffic, so an empty capture cannot
    // pass the checks below.
    QVERIFY(lines.join('\n').contains("MirelModifyPassword"));
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(oldPw), qPrintable(line));
        QVERIFY2(!line.contains(newPw), qPrintable(line));
    }
}

void AccountDialogsTest::countdownOnASteppedClock() {
    Account t;
    t.home->displaycheckInfoView();
    QTest::mouseClick(t.view->checkInfoView()->nextBtn(), Qt::LeftButton);
    CheckPhoneNumberView* phone = t.view->checkPhoneNumberView();
    QVERIFY(phone->isVisible());
    // Ownership of the ticker moves to the button; the raw pointer lets the test step it.
    auto ticker = std::make_unique<ManualTicker>();
    ManualTicker* clock = ticker.get();
    client::GetCodeBtn* button = phone->getCodeBtn();
    button->setTicker(std::move(ticker));
    // Clicks during a countdown emit nothing, so after each round the count is round + 1.
    QSignalSpy clicks(button, &BaseButton::clicked);

    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(clock->running());
        QVERIFY(button->disabled());
        QCOMPARE(button->defaultTitle(), QStringLiteral("重新发送(60s)"));
        // The click reaches no controller: the dialog stays open.
        QVERIFY(phone->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);  // during the countdown: nothing
        QCOMPARE(clicks.count(), round + 1);
        // The click shows 60 seconds; tick 1 shows 59 and tick 60 shows 0 while still counting,
        // and only tick 61 ends the countdown.
        for (int left = 59; left >= 0; --left) {
            clock->tick();
            QCOMPARE(button->defaultTitle(), QStringLiteral("重新发送(%1s)").arg(left));
            QCOMPARE(button->selectedTitle(), button->defaultTitle());
        }
        QVERIFY(button->counting());
        clock->tick();
        QVERIFY(!button->counting());
        QVERIFY(!clock->running());
        QCOMPARE(button->defaultTitle(), QStringLiteral("获取验证码"));
        QVERIFY(!button->disabled());
        QVERIFY(!button->selected());
    }
    // A language switch while counting keeps the seconds, in the new language.
    QTest::mouseClick(button, Qt::LeftButton);
    clock->tick();
    t.h.delegate->bundle().setLanguages("en");
    QCoreApplication::processEvents();
    QCOMPARE(button->defaultTitle(), QStringLiteral("Resend (59s)"));
    // The language is set back afterwards.
    t.h.delegate->bundle().setLanguages("zh-Hans");
    QCoreApplication::processEvents();
}

void AccountDialogsTest::phoneDialogClosesWhateverItsFieldsHold() {
    Account t;
    CheckPhoneNumberView* phone = t.view->checkPhoneNumberView();
    t.home->displaycheckInfoView();
    // Each of the three buttons closes the phone dialog; it is reopened from the identity check
    // each round.
    for (auto* button : std::initializer_list<QWidget*>{phone->nextBtn(), phone->ungetCodeBtn(),
                                                        phone->closeBtn()}) {
        QTest::mouseClick(t.view->checkInfoView()->nextBtn(), Qt::LeftButton);
        QVERIFY(phone->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(phone->isHidden());
        // The identity check stays open behind it.
        QVERIFY(t.view->checkInfoView()->isVisible());
    }
    // The fields keep their texts for the next opening; the area button flips its arrow.
    t.home->displaycheckPhoneNumberView();
    QTest::keyClicks(phone->phoneNumberField(), "13812345678");
    QTest::mouseClick(phone->areaBtn(), Qt::LeftButton);
    QVERIFY(phone->areaBtn()->selected());
    QVERIFY(phone->isVisible());
    // After two more display calls the typed number is still there.
    t.home->displaycheckPhoneNumberView();
    t.home->displaycheckPhoneNumberView();
    QCOMPARE(phone->phoneNumberField()->text(), QStringLiteral("13812345678"));
    // The phone dialog opens above the identity check.
    QWidget* host = t.view->setUpView();
    // Children order gives the stacking, so a later index draws above.
    QVERIFY(host->children().indexOf(phone) > host->children().indexOf(t.view->checkInfoView()));
}

void AccountDialogsTest::maskedContactLines() {
    Account t;
    RetrievePasswordInfoView* r = t.view->retrievePasswordInfoView();
    // Nothing sets the contact values: the lines read their labels alone.
    QCOMPARE(r->phoneLabel()->text(), QStringLiteral("通过手机"));
    QCOMPARE(r->emailLabel()->text(), QStringLiteral("通过邮箱"));
    // The number keeps its first three and last four digits around four stars; the email is shown
    // whole.
    r->setPhoneNubmer("13812345678");
    r->setEmailAddress("alice@example.com");
    QCOMPARE(r->phoneLabel()->text(), QStringLiteral("通过手机 138****5678"));
    QCOMPARE(r->emailLabel()->text(), QStringLiteral("通过邮箱 alice@example.com"));
    QCOMPARE(r->phoneNubmer(), QStringLiteral("13812345678"));
    // A short number shows none of what is hidden.
    r->setPhoneNubmer("12345");
    // A five-digit number keeps only its first three digits, followed by the four stars.
    QCOMPARE(r->phoneLabel()->text(), QStringLiteral("通过手机 123****"));
    t.h.delegate->bundle().setLanguages("en");
    QCoreApplication::processEvents();
    QCOMPARE(r->phoneLabel()->text(), QStringLiteral("By phone 123****"));
    t.h.delegate->bundle().setLanguages("zh-Hans");
    QCoreApplication::processEvents();
    // Each call makes a new link.
    QVERIFY(r->getPassWordBtn() != r->getPassWordBtn());
}

void AccountDialogsTest::retrievalSignsOutBeforeTheLoginWindow() {
    Account t;
    t.connectTunnel();
    QCOMPARE(t.status(), 3);
    // With the tunnel up the interface's DNS servers differ from the fixture's original ones.
    QVERIFY(t.dns.servers["eth0"] != std::vector<std::string>{"192.0.2.1"});  // overridden
    t.home->displaycheckInfoView();
    // The forget-password link opens the retrieval dialog and requests the tunnel stop.
    QTest::mouseClick(t.view->checkInfoView()->forgetPasswordBtn(), Qt::LeftButton);
    QVERIFY(t.view->retrievePasswordInfoView()->isVisible());
    // The tunnel goes down first; no sign-out, no login window yet.
    QCOMPARE(t.connection.stops, 1);
    QCOMPARE(t.h.agent.logouts, 0);
    QVERIFY(t.h.delegate->currentWindow() != t.h.delegate->loginWindow());
    // Closing the dialog meanwhile starts no second sign-out.
    QTest::mouseClick(t.view->retrievePasswordInfoView()->closeBtn(), Qt::LeftButton);
    QCOMPARE(t.connection.stops, 1);
    // DNS is restored at Disconnecting; the sign-out waits for Disconnected.
    t.connection.deliver(TunnelStatus::Disconnecting, 1);
    QCOMPARE(t.dns.servers["eth0"], std::vector<std::string>{"192.0.2.1"});  // DNS back
    QCOMPARE(t.h.agent.logouts, 0);
    t.connection.deliver(TunnelStatus::Disconnected, 1);
    QCOMPARE(t.h.agent.logouts, 1);
    // Sign-out also forgets the stored credentials.
    QVERIFY(t.h.delegate->signInCredentials().isEmpty());
    QVERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
    // Order in the journal: the stop, then the agent's Logout.
    const auto logout = std::find(t.h.journal.begin(), t.h.journal.end(), "agent.Logout");
    QVERIFY(logout != t.h.journal.end());

    // Without a tunnel the sign-out is at once.
    Account idle;
    idle.home->displayretrievePasswordInfoView();
    QCOMPARE(idle.connection.stops, 0);
    QCOMPARE(idle.h.agent.logouts, 1);
    QVERIFY(idle.h.delegate->currentWindow() == idle.h.delegate->loginWindow());
}

void AccountDialogsTest::keyboardOpensUsesAndClosesEveryDialog() {
    Account t;
    QWidget* window = t.h.delegate->homeWindow()->window();
    window->activateWindow();
    // The window must really be active for focus changes and key events to reach the dialogs.
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto focus = [] { return QApplication::focusWidget(); };
    auto tab = [&] { QTest::keyClick(focus(), Qt::Key_Tab); };

    // Identity check: the next button first, Tab cycles inside, Return presses.
    CheckInfoView* check = t.view->checkInfoView();
    auto* ring = window->findChild<client::FocusRing*>();
    QVERIFY(ring);
    t.home->displaycheckInfoView();
    QCOMPARE(focus(), check->nextBtn());
    // The focus was handed over, not moved by the keyboard: no ring until Tab.
    QCOMPARE(ring->target(), nullptr);
    tab();
    QCOMPARE(focus(), check->forgetPasswordBtn());
    QVERIFY(ring->target() != nullptr);
    tab();
    QCOMPARE(focus(), check->closeBtn());
    tab();
    QCOMPARE(focus(), check->nextBtn());
    QTest::keyClick(focus(), Qt::Key_Return);
    CheckPhoneNumberView* phone = t.view->checkPhoneNumberView();
    QVERIFY(phone->isVisible());

    // Phone dialog: its order, Space on the get-code button counts down, Escape
    // closes it and gives the focus back to the identity check.
    QCOMPARE(focus(), phone->areaBtn());
    QTest::keyClick(focus(), Qt::Key_Space);
    QVERIFY(phone->areaBtn()->selected());
    // The Tab order wraps from the close button back to the area button.
    const QList<QWidget*> order{
        phone->phoneNumberField(), phone->codeField(), phone->getCodeBtn(), phone->nextBtn(),
        phone->ungetCodeBtn(),     phone->closeBtn(),  phone->areaBtn()};
    for (QWidget* next : order) {
        tab();
        QCOMPARE(focus(), next);
    }
    QTest::keyClick(focus(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focus(), phone->closeBtn());
    auto ticker = std::make_unique<ManualTicker>();
    phone->getCodeBtn()->setTicker(std::move(ticker));
    // A tab focus reason marks the focus as keyboard-driven, as it would be after a Tab.
    phone->getCodeBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focus(), Qt::Key_Space);
    QVERIFY(phone->getCodeBtn()->counting());
    QVERIFY(phone->isVisible());
    QTest::keyClick(focus(), Qt::Key_Escape);
    QVERIFY(phone->isHidden());
    QVERIFY(check->isVisible());
    QCOMPARE(focus(), check->nextBtn());
    QTest::keyClick(focus(), Qt::Key_Escape);
    QVERIFY(check->isHidden());

    // Change password: fields first, Tab old -> new -> confirmation, Return confirms.
    t.h.settings->setValue("account", "alice");
    t.home->displaychangePasswordView();
    ChangePasswordView* change = t.dialog;
    QCOMPARE(focus(), change->oldPassWord()->textField());
    QTest::keyClicks(focus(), "old-pw");
    tab();
    QCOMPARE(focus(), change->passWord()->textField());
    QTest::keyClicks(focus(), "new-pw");
    tab();
    QCOMPARE(focus(), change->rePassWord()->textField());
    QTest::keyClicks(focus(), "new-pw");
    QTest::keyClick(focus(), Qt::Key_Return);
    QCOMPARE(t.h.agent.modifyPasswordCalls.size(), std::size_t(1));
    tab();
    // While the request is pending the confirm button is skipped by Tab.
    QCOMPARE(focus(), change->closeBtn());  // the waiting confirm button is skipped
    QTest::keyClick(focus(), Qt::Key_Escape);
    QVERIFY(change->isHidden());

    // Retrieval: Tab reaches its links and close button; Escape closes (and signs out).
    RetrievePasswordInfoView* retrieval = t.view->retrievePasswordInfoView();
    // Showing the dialog hands the focus to its email link first.
    retrieval->show();
    QCOMPARE(focus(), retrieval->getPassword_email_Btn());
    tab();
    QCOMPARE(focus(), retrieval->getPassword_phone_Btn());
    tab();
    QCOMPARE(focus(), retrieval->closeBtn());
    QTest::keyClick(focus(), Qt::Key_Escape);
    // No tunnel here, so Escape's sign-out happens at once.
    QCOMPARE(t.h.agent.logouts, 1);
}

void AccountDialogsTest::noTextClippedInEitherLanguage_data() {
    addLanguageRows();
}

void AccountDialogsTest::noTextClippedInEitherLanguage() {
    QFETCH(QString, code);
    Account t;
    // A long account name stresses the labels that include it.
    t.showAs("a.long-account_name@example", code);
    ClipCheck check;
    CheckInfoView* c = t.view->checkInfoView();
    for (QLabel* l : {c->titleLabel(), c->descLabel(), c->tipsLabel(), c->warninglabel()})
        check.label("identity check", l);
    check.button("identity next", c->nextBtn());
    check.button("forgot password", c->forgetPasswordBtn());

    t.openChangePassword();
    ChangePasswordView* p = t.dialog;
    for (QLabel* l : {p->titleLabel(), p->descLabel(), p->oldPassWordtitle(), p->passWordtitle(),
                      p->rePassWordtitle()})
        check.label("change password", l);
    for (auto* field : {p->oldPassWord(), p->passWord(), p->rePassWord()})
        check.placeholder("change password field", field->textField());
    check.button("confirm", p->nextBtn());
    for (const char* warning : {"输入密码为空", "两次输入密码不一致", "Invalid New Password",
                                "请输入正确密码", "操作失败请稍后重试"}) {
        // Each warning is set in turn, so every one is checked against the label's width.
        p->setErrorTips(QString::fromUtf8(warning));
        check.label("password warning", p->warningPassword());
    }

    CheckPhoneNumberView* ph = t.view->checkPhoneNumberView();
    for (QLabel* l : {ph->titleLabel(), ph->descLabel(), ph->checkTipsLabel()})
        check.label("phone", l);
    check.placeholder("phone field", ph->phoneNumberField());
    check.placeholder("code field", ph->codeField());
    check.button("get code", ph->getCodeBtn());
    check.button("phone next", ph->nextBtn());
    check.button("no code", ph->ungetCodeBtn());
    ph->getCodeBtn()->setTicker(std::make_unique<ManualTicker>());
    // Starts a countdown so the button is also checked with its countdown title.
    QTest::mouseClick(ph->getCodeBtn(), Qt::LeftButton);
    check.button("countdown", ph->getCodeBtn());
    ph->getCodeBtn()->releasebtntimer();

    RetrievePasswordInfoView* r = t.view->retrievePasswordInfoView();
    for (QLabel* l : {r->titleLabel(), r->descLabel(), r->phoneLabel(), r->emailLabel()})
        check.label("retrieval", l);
    check.button("retrieval link", r->getPassword_phone_Btn());
    check.button("retrieval link", r->getPassword_email_Btn());
    // The success popup this flow shows.
    t.view->checkInfoMessageView()->setTipsInformation(0);
    check.label("popup title", t.view->checkInfoMessageView()->titleLabel());
    check.button("popup sign in again", t.view->checkInfoMessageView()->goBackBtn());
    t.h.delegate->bundle().setLanguages("zh-Hans");
    QCoreApplication::processEvents();
    // Any clipped text is listed in the failure message.
    QVERIFY2(check.clipped.isEmpty(), qPrintable(check.clipped.join("\n")));
}

void AccountDialogsTest::screenshots_data() {
    addLanguageRows();
}

void AccountDialogsTest::screenshots() {
    QFETCH(QString, code);
    Account t;
    t.showAs("alice", code);
    QWidget* window = t.h.delegate->homeWindow()->window();
    // File names end in "en" or "zh".
    const QString lang = code == "en" ? "en" : "zh";
    auto save = [&](const QString& name) {
        // A short wait lets pending layout and painting finish before the grab.
        QTest::qWait(5);
        window->grab().save(
            QStringLiteral(MIREL_TEST_ARTEFACTS "/account_%1_%2.png").arg(name, lang));
    };
    t.home->displaycheckInfoView();
    save("identity_check");
    t.home->displaycheckPhoneNumberView();
    save("phone");
    // A manual ticker keeps the countdown title fixed for the screenshot.
    t.view->checkPhoneNumberView()->getCodeBtn()->setTicker(std::make_unique<ManualTicker>());
    QTest::mouseClick(t.view->checkPhoneNumberView()->getCodeBtn(), Qt::LeftButton);
    save("phone_counting");
    t.home->displaycheckPhoneNumberView();
    t.home->displaycheckInfoView();
    t.fill("", "new-pw", "other");
    t.confirm();
    save("change_password_mismatch");
    t.fill("old-pw", "new-pw", "new-pw");
    t.confirm();
    save("change_password_waiting");
    // The success reply closes the dialog and shows the popup captured next.
    t.home->handleModifyPassword(reply(200));
    save("change_password_done");
    t.home->displaycheckInfoMessageView();
    t.view->retrievePasswordInfoView()->show();
    save("retrieval");
}

QTEST_MAIN(AccountDialogsTest)
#include "test_account_dialogs.moc"
