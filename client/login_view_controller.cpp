#include "client/login_view_controller.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>

#include "client/bundle_new.h"
#include "client/models/login_model.h"
#include "client/models/preference_model.h"
#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"

namespace mirel::client {

namespace {

const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");

// Error mask bits of the form (LoginView::setEnterErrorStatus).
constexpr int kClearMask = 1;
constexpr int kAccountBit = 2;
constexpr int kPasswordBit = 4;
constexpr int kCompanyCodeBit = 8;
constexpr int kAllFieldsMask = kAccountBit | kPasswordBit | kCompanyCodeBit;

// The agent's answer to a sign-in while it is signed in already ("Already online").
constexpr std::int64_t kUserAlreadyOnline = 153;
// Controller answers to a sign-in that the form treats specially, besides the
// agent's own codes.
constexpr std::int64_t kWrongInstance = 400;
constexpr std::int64_t kWrongCredentials = 403;
constexpr std::int64_t kSignedInElsewhere = 462;
constexpr std::int64_t kAccountForbidden = 467;

// Warning of a sign-in answered "already online" (153) by a session that could
// not be ended: the agent's with a tunnel still up, or one the controller holds.
const QString kStillSignedIn = QStringLiteral("该账号仍在线，请稍后再试");

// Warning of a sign-in tried before the agreement was ticked.
const QString kAgreementNotAccepted = QStringLiteral("未同意用户协议");

// Warning when the secret store refused the password to remember, and the
// notification's text, which says why in words rather than the store's error.
const QString kPasswordNotRemembered = QStringLiteral("密码未能保存");
const QString kNoSecretStoreToSave = QStringLiteral("系统密钥服务不可用，密码未能保存");
// Warning when the remembered password could not be read back.
const QString kNoSecretStoreToRead = QStringLiteral("密钥服务不可用，请输入密码");

}  // namespace

LoginViewController::LoginViewController(Uses uses, QObject* parent)
    : BaseViewController(uses.base, parent),
      windows_(uses.windows),
      credentials_(uses.credentials),
      secrets_(uses.secrets),
      notifier_(uses.notifier),
      urls_(uses.urls),
      shell_(uses.shell),
      panes_(std::move(uses.panes)) {}

LoginViewController::~LoginViewController() = default;

LoginView* LoginViewController::mainView() {
    view();
    return mainView_;
}

QWidget* LoginViewController::loadView() {
    mainView_ = new LoginView;
    // The login window is exactly as large as its content.
    mainView_->setFixedSize(LoginView::kWidth, LoginView::kHeight);
    return mainView_;
}

void LoginViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    preferencePanesManger_ = std::make_unique<PreferencePanesManger>(panes_);
    PerformLogicalTasks();
    checkVersion();
}

void LoginViewController::viewWillAppear() {
    BaseViewController::viewWillAppear();
    // Typing goes somewhere as soon as the window shows.
    firstControl()->setFocus(Qt::OtherFocusReason);
    registerForLoginResults();
    registerForNotifications();
}

void LoginViewController::viewDidAppear() {
    BaseViewController::viewDidAppear();
    PreferenceModel& prefs = preferences_;
    if (!prefs.isSkipAutoLogin() && prefs.automaticLogin() == kYes) {
        prefs.setIsSkipAutoLogin(true);
        if (passwordUnavailable_) {
            // The warning from restoring the form says why; the user types it.
            qInfo().noquote() << "Login: no automatic sign-in without the remembered password";
            mainView_->passwordTextView()->textField()->setFocus(Qt::OtherFocusReason);
            return;
        }
        login();
    }
}

void LoginViewController::PerformLogicalTasks() {
    LoginView* v = mainView_;
    v->setLanguageRows(languageRows_);
    connect(v->tableView(), &QListWidget::clicked, this,
            [this](const QModelIndex& index) { tableViewShouldSelectRow(index.row()); });
    // Return chooses the current row, Escape closes the list.
    v->tableView()->installEventFilter(this);

    v->loginBtn()->setAccessibleName(QStringLiteral("登陆按钮"));
    connect(v->loginBtn(), &BaseButton::clicked, this, [this] { login(); });
    connect(v->closeBtn(), &QAbstractButton::clicked, this, [this] { closeApp(); });
    connect(v->languageSelectBtn(), &QAbstractButton::clicked, this,
            [this] { displaytabelView(); });
    connect(v->autoLoginCheckBox()->button(), &QAbstractButton::clicked, this,
            [this](bool on) { autoLogin(on); });
    connect(v->rememberPasswordCheckBox()->button(), &QAbstractButton::clicked, this,
            [this](bool on) { keepPassword(on); });
    connect(v->agreementCheckBox()->button(), &QAbstractButton::clicked, this,
            [this](bool on) { selectAgreement(on); });
    v->forgetPasswordBtn()->hide();
    connect(v->forgetPasswordBtn(), &BaseButton::clicked, this, [this] { forgetPassword(); });
    connect(v->versionsTipsView()->closeBtn(), &QAbstractButton::clicked, this,
            [this] { closeVersionView(); });
    connect(v->versionsTipsView()->cancelBtn(), &BaseButton::clicked, this,
            [this] { closeVersionView(); });
    connect(v->versionsTipsView()->goBackBtn(), &BaseButton::clicked, this,
            [this] { goVersionUpgrade(); });
    connect(v->readAgreementBtn(), &BaseButton::clicked, this, [this] { displayAgreementView(); });
    // A confirmed quit ends the program through its quit clean-up.
    connect(v->pushLoginView(), &PushLoginView::quitRequested, this,
            [this] { windows_.closeApp(); });

    for (BaseTextFiedView* field :
         {v->accountTextView(), v->passwordTextView(), v->companyCodeTextView()}) {
        // Edits by the user only: restoring the form is not an edit.
        connect(field->textField(), &QLineEdit::textEdited, this,
                [this] { controlTextDidChange(); });
        // Return in a field ends the edit with the Return movement; the key stops
        // there, so the window does not start a second attempt.
        field->textField()->installEventFilter(this);
    }

    recoverPreference();
}

bool LoginViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && mainView_ && watched == mainView_->tableView()) {
        QListWidget* list = mainView_->tableView();
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (list->currentRow() >= 0)
                    tableViewShouldSelectRow(list->currentRow());
                return true;
            case Qt::Key_Escape:
                displaytabelView();
                return true;
            default:
                break;
        }
    }
    if (event->type() == QEvent::KeyPress && mainView_ &&
        (watched == mainView_->accountTextView()->textField() ||
         watched == mainView_->passwordTextView()->textField() ||
         watched == mainView_->companyCodeTextView()->textField())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            controlTextDidEndEditing(kReturnTextMovement);
            return true;
        }
    }
    return BaseViewController::eventFilter(watched, event);
}

void LoginViewController::recoverPreference() {
    PreferenceModel& prefs = preferences_;
    LoginView* v = mainView_;
    if (prefs.rememberPassword() == kYes) {
        v->rememberPasswordCheckBox()->button()->setChecked(true);
        const auto read = secrets_.read(prefs.passwordService(), prefs.account());
        if (!read.error.isEmpty()) {
            qWarning().noquote()
                << QStringLiteral("无法从Key chain获取密码，原因为:%1").arg(read.error);
            passwordUnavailable_ = true;
            displayWarninglabel(kNoSecretStoreToRead);
        } else if (read.password) {
            v->passwordTextView()->textField()->setText(*read.password);
        }
    }
    if (prefs.automaticLogin() == kYes) {
        v->autoLoginCheckBox()->button()->setChecked(true);
        v->rememberPasswordCheckBox()->button()->setChecked(true);
    }
    if (prefs.isSelectAgreement() == kYes)
        v->agreementCheckBox()->button()->setChecked(true);
    v->accountTextView()->textField()->setText(prefs.account());
    v->companyCodeTextView()->textField()->setText(prefs.companyCode());
}

QString LoginViewController::accountText() const {
    return mainView_->accountTextView()->textField()->text();
}
QString LoginViewController::passwordText() const {
    return mainView_->passwordTextView()->textField()->text();
}
QString LoginViewController::companyCodeText() const {
    return mainView_->companyCodeTextView()->textField()->text();
}

bool LoginViewController::systemVersionSupported() {
    // The minimum system version guards a system service the sign-in needs on
    // the other desktop platform; every Linux system has what it takes.
    return true;
}

bool LoginViewController::checkEmpty(const QString& account, const QString& password,
                                     const QString& mirelId) {
    return account.isEmpty() || password.isEmpty() || mirelId.isEmpty();
}

void LoginViewController::login() {
    mainView();
    if (signingIn_) {
        qInfo().noquote() << "Login: a sign-in is already running; this attempt is not started";
        return;
    }
    if (!systemVersionSupported()) {
        displayWarninglabel(QStringLiteral("版本过低"));
        return;
    }
    if (preferences_.isSelectAgreement() != kYes) {
        displayWarninglabel(kAgreementNotAccepted);
        return;
    }
    log_.info("点击登录按钮");

    const QString account = accountText();
    const QString password = passwordText();
    const QString companyCode = companyCodeText();
    if (checkEmpty(account, password, companyCode)) {
        int mask = kClearMask;
        if (account.isEmpty())
            mask += kAccountBit;
        if (password.isEmpty())
            mask += kPasswordBit;
        if (companyCode.isEmpty())
            mask += kCompanyCodeBit;
        mainView_->setEnterErrorStatus(mask);
        mainView_->loginBtn()->setButtonStatusStyle(LoadingButton::Disabled);
        return;
    }

    mainView_->loginBtn()->setButtonStatusStyle(LoadingButton::Loading);
    log_.info("发出登录请求");
    signingIn_ = true;
    endedSessionForAttempt_ = false;
    sent_ = SentCredentials{account, password, companyCode};
    if (!agent_.AsyncLogin(account.toStdString(), password.toStdString(),
                           companyCode.toStdString())) {
        // Nothing will answer this attempt: give the form back at once.
        signingIn_ = false;
        sent_.reset();
        qWarning().noquote() << "Login: the agent did not start the sign-in";
        mainView_->loginBtn()->setButtonStatusStyle(LoadingButton::Enabled);
        displayWarninglabel(QStringLiteral("登录请求未能发出"));
    }
}

void LoginViewController::pressLoginButton() {
    if (!mainView()->loginBtn()->disabled())
        login();
}

QWidget* LoginViewController::firstControl() {
    LoginView* v = mainView();
    for (BaseTextFiedView* field :
         {v->accountTextView(), v->passwordTextView(), v->companyCodeTextView()})
        if (field->textField()->text().isEmpty())
            return field->textField();
    return v->loginBtn();
}

void LoginViewController::displayWarninglabel(const QString& key, const QString& detail) {
    QMetaObject::invokeMethod(
        this,
        [this, key, detail] {
            if (!mainView_)
                return;
            if (key.isNull()) {
                mainView_->hideWarning();
                return;
            }
            mainView_->setWarningStr(key, detail);
            log_.error((localizedString(QStringLiteral("登录失败 错误:")) +
                        mainView_->warninglabel()->text())
                           .toStdString());
        },
        Qt::QueuedConnection);
}

void LoginViewController::handleLogin(const QString& json) {
    qInfo().noquote() << "HandleLogin json" << masked(json);
    mainView();
    const std::optional<LoginModel> model = LoginModel::fromJson(json);
    if (!signingIn_ && model &&
        (model->Code == code::CancelByLogout || model->Code == code::Success)) {
        // The main window's sign-in again, ended or overtaken by the sign-out
        // that brought this window: no attempt of this window's was refused, and
        // a late success must not open a main window the sign-out has ended.
        qInfo().noquote() << "Login: a result of no sign-in of this window's; ignored";
        return;
    }
    if (model && model->Code == kUserAlreadyOnline) {
        log_.error("***********Bug : 用户已经在线 ***********");
        if (signingIn_ && signInAfterEndingSession())
            return;
    }
    signingIn_ = false;
    LoadingButton* button = mainView_->loginBtn();
    button->setButtonStatusStyle(LoadingButton::Enabled);

    if (!model) {
        qWarning().noquote() << "Login: the result carries no usable code";
        displayWarninglabel(QStringLiteral("登录结果无法识别"));
        return;
    }
    if (model->Code != code::Success)
        sent_.reset();
    switch (model->Code) {
        case code::Success:
            log_.debug("登录成功");
            loginSuccess();
            break;
        case kUserAlreadyOnline:
            displayWarninglabel(kStillSignedIn);
            break;
        default:
            showRefusal(model->Code);
            break;
    }
}

bool LoginViewController::signInAfterEndingSession() {
    // The agent is itself signed in (a sign-in that finished after its window
    // had gone, or one made through the API). Taken for success, the main
    // window would show the typed account over a session that may be
    // another's; so the session ends and this attempt goes out once more. A
    // session that cannot be ended leaves the warning to try later.
    if (endedSessionForAttempt_ || !sent_)
        return false;
    endedSessionForAttempt_ = true;
    if (!endAgentSessionForSignIn())
        return false;
    const SentCredentials& sent = *sent_;
    if (!agent_.AsyncLogin(sent.account.toStdString(), sent.password.toStdString(),
                           sent.companyCode.toStdString())) {
        qWarning().noquote() << "Login: the agent did not start the sign-in";
        return false;
    }
    return true;
}

void LoginViewController::showRefusal(std::int64_t result) {
    mainView();
    LoadingButton* button = mainView_->loginBtn();
    switch (result) {
        case code::ConnectionBroken:
            log_.debug("连接断开");
            displayWarninglabel(QStringLiteral("与服务器的连接意外断开"));
            break;
        case code::CannotConnect:
            displayWarninglabel(QStringLiteral("连接服务器失败"));
            break;
        case code::Timeout:
            displayWarninglabel(QStringLiteral("请求超时"));
            break;
        case kWrongInstance:
            button->setButtonStatusStyle(LoadingButton::Disabled);
            displayWarninglabel(QStringLiteral("Mirel实例ID错误"));
            mainView_->setEnterErrorStatus(kAllFieldsMask);
            break;
        case kWrongCredentials:
            button->setButtonStatusStyle(LoadingButton::Disabled);
            displayWarninglabel(QStringLiteral("账号密码错误"));
            mainView_->setEnterErrorStatus(kAllFieldsMask);
            break;
        case kSignedInElsewhere:
            displayWarninglabel(QStringLiteral("该账号已在另一端登陆"));
            break;
        case kAccountForbidden:
            displayWarninglabel(QStringLiteral("账号被禁止登陆"));
            break;
        default:
            displayWarninglabel(QStringLiteral("登录失败 错误:"), QString::number(result));
            break;
    }
}

void LoginViewController::handleNotification(const QString&) {}

void LoginViewController::loginSuccess() {
    log_.info("登录成功前往vpn连接主页");
    // What the controller accepted is what was sent; edits made while the reply
    // was on its way never worked and must not be remembered.
    const SentCredentials sent =
        sent_.value_or(SentCredentials{accountText(), passwordText(), companyCodeText()});
    sent_.reset();
    // The main window's sign-in again reads the fields: they hold what worked.
    mainView_->accountTextView()->textField()->setText(sent.account);
    mainView_->passwordTextView()->textField()->setText(sent.password);
    mainView_->companyCodeTextView()->textField()->setText(sent.companyCode);

    PreferenceModel& prefs = preferences_;
    desktop::SecretStore& secrets = secrets_;
    const QString service = prefs.passwordService();
    const QString previous = prefs.account();
    QString storeError;
    if (prefs.rememberPassword() == kYes) {
        // The new password is stored before anything is removed, and the entry of
        // the same account is replaced rather than deleted first, so a failing
        // store never loses the password it held.
        storeError = secrets.write(service, sent.account, sent.password);
        if (!storeError.isEmpty()) {
            qWarning().noquote() << "Login: the password could not be remembered:" << storeError;
            log_.error("记住密码失败: " + storeError.toStdString());
        } else if (!previous.isEmpty() && previous != sent.account) {
            secrets.remove(service, previous);
        }
    } else if (!previous.isEmpty()) {
        secrets.remove(service, previous);
    }
    prefs.setAccount(sent.account);
    prefs.setCompanyCode(sent.companyCode);
    credentials_.remember(sent.account, sent.password, sent.companyCode);
    if (storeError.isEmpty()) {
        displayWarninglabel(QString());
    } else {
        // The sign-in worked but the option did not: say so where the user looks,
        // and on the desktop, since the login window gives way to the main window.
        displayWarninglabel(kPasswordNotRemembered);
        notifier_.post(localizedString(kPasswordNotRemembered),
                       localizedString(kNoSecretStoreToSave));
    }
    goHomeWindow();
}

void LoginViewController::goHomeWindow() {
    QMetaObject::invokeMethod(
        this, [this] { windows_.goHomeWindow(); }, Qt::QueuedConnection);
}

void LoginViewController::closeApp() {
    PushLoginView* popup = mainView()->pushLoginView();
    if (popup->isVisible()) {
        popup->hide();
        return;
    }
    popup->setTipsTypeStatus(1);
    popup->show();
    popup->raise();
}

void LoginViewController::displaytabelView() {
    QLabel* list = mainView()->languageSelectBgview();
    QListWidget* rows = mainView_->tableView();
    const bool listHadFocus = rows->hasFocus();
    list->setVisible(!list->isVisible());
    if (list->isVisible()) {
        list->raise();
        // The keyboard goes with the list, on the language in use.
        rows->setCurrentRow(bundle_.getLanguages() == QStringLiteral("en") ? 1 : 0);
        rows->setFocus(Qt::PopupFocusReason);
    } else if (listHadFocus) {
        mainView_->languageSelectBtn()->setFocus(Qt::PopupFocusReason);
    }
}

void LoginViewController::keepPassword(bool on) {
    PreferenceModel& prefs = preferences_;
    if (!on) {
        QAbstractButton* automatic = mainView()->autoLoginCheckBox()->button();
        if (automatic->isChecked()) {
            automatic->setChecked(false);
            prefs.setAutomaticLogin(kNo);
        }
        prefs.setRememberPassword(kNo);
    } else {
        prefs.setRememberPassword(kYes);
    }
}

void LoginViewController::autoLogin(bool on) {
    PreferenceModel& prefs = preferences_;
    if (!on) {
        prefs.setAutomaticLogin(kNo);
        return;
    }
    QAbstractButton* remember = mainView()->rememberPasswordCheckBox()->button();
    if (!remember->isChecked()) {
        remember->setChecked(true);
        prefs.setRememberPassword(kYes);
    }
    prefs.setAutomaticLogin(kYes);
}

void LoginViewController::selectAgreement(bool on) {
    preferences_.setIsSelectAgreement(on ? kYes : kNo);
    // The warning that asked for the tick has been answered.
    if (on && mainView()->warningStr() == kAgreementNotAccepted)
        displayWarninglabel(QString());
    qInfo().noquote() << (on ? "PreferenceModel.isSelectAgreement = YES"
                             : "PreferenceModel.isSelectAgreement = NO");
}

void LoginViewController::forgetPassword() {
    // No password-reset flow exists; the link stays hidden and never opens a
    // window that needs a signed-in user.
    qInfo().noquote() << "Login: password reset is not offered by this client";
}

void LoginViewController::closeVersionView() {
    mainView()->versionsTipsView()->hide();
}

void LoginViewController::goVersionUpgrade() {
    preferencePanesManger_->goVersionUpgrade();
}

void LoginViewController::displayAgreementView() {
    const QString url = shell_.agreementUrl;
    if (url.isEmpty()) {
        qInfo().noquote() << "Login: no user-agreement page is configured";
        return;
    }
    urls_.open(QUrl(url));
}

void LoginViewController::controlTextDidChange() {
    mainView_->setEnterErrorStatus(kClearMask);
    // A running sign-in keeps its spinner; only its result gives the button back.
    if (!signingIn_)
        mainView_->loginBtn()->setButtonStatusStyle(LoadingButton::Enabled);
}

void LoginViewController::controlTextDidEndEditing(int textMovement) {
    if (textMovement == kReturnTextMovement)
        pressLoginButton();
}

bool LoginViewController::tableViewShouldSelectRow(int row) {
    const QString language = row == 0 ? QStringLiteral("zh-Hans") : QStringLiteral("en");
    preferences_.setLanguage(language);
    bundle_.setLanguages(language);
    displaytabelView();
    changceLanguagesReview();
    mainView_->tableView()->clearSelection();
    return false;
}

void LoginViewController::checkVersion() {
    QPointer<LoginViewController> self(this);
    preferencePanesManger_->getVersionInfo([self](bool newer) {
        if (!self || !newer)
            return;
        VersionsTipsView* popup = self->mainView()->versionsTipsView();
        popup->setVersionStatus(0);
        popup->raise();
    });
}

}  // namespace mirel::client
