// HomeViewController: the agent's replies and notifications, logging in again
// after a broken controller connection, and logging out.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/models/link_error_banners.h"
#include "client/models/login_model.h"

namespace mirel::client {

namespace {
// The log line of a sign-in again that the controller refused.
std::string reLoginRefusalLogLine(qint64 code) {
    switch (code) {
        case 400:
            return "重新登录失败,Mirel实例ID错误";
        case 403:
            return "重新登录失败,error：StatusCodeForbidden";
        case 462:
            return "重新登录失败,账号在另一端登录";
        default:
            return "重新登录失败,账号被禁用";
    }
}
}  // namespace

void HomeViewController::handleLoadVPNConfig(const QString& json) {
    // A reply that arrives after the user cancelled is dropped silently.
    if (viewStatus() != vpn_status::Connecting)
        return;
    qDebug().noquote() << "loadVPNsresult " << masked(json);
    const std::optional<ConfigModel> model = ConfigModel::fromJson(json);
    const int code = model ? model->Code : -1;
    switch (code) {
        case 1:
            log_.error("加载vpn配置失败 ,服务器不可用");
            setDisconnected();  // never left connecting with nothing loading
            return;
        case 157:
            log_.error("加载vpn配置失败 ,账号已退出");
            setDisconnected();
            sessionEnded();
            return;
        case 165:
            log_.error("加载vpn配置失败 ,vpn加载中");
            setDisconnected();
            return;
        case 200:
            break;
        default:
            log_.error("加载vpn配置失败");
            displayLinkError(QString::fromUtf8(kLoadConfigurationFailedBanner));
            return;
    }
    log_.debug("加载vpn配置成功");
    const ConfigExtraModel extra = model->extra.value_or(ConfigExtraModel{});
    // The helper finds the agent only through this port: without one it cannot join.
    if (extra.localPort <= 0) {
        log_.error("加载vpn配置失败 ,本机通信端口被占用");
        displayLinkError(QString::fromUtf8(kNoLocalPortBanner));
        return;
    }
    if (HomeView* view = mainView())
        view->setBandwidth(extra.bandwidth);
    dnsAddress_.clear();
    for (const QString& server : extra.dnsAddress) dnsAddress_.push_back(server.toStdString());
    vpnConfig_ = json.toStdString();
    startVPNService();
}

void HomeViewController::handleNotification(const QString& json) {
    qDebug().noquote() << "handleNotification " << masked(json);
    const std::optional<ConfigModel> model = ConfigModel::fromJson(json);
    const int code = model ? model->Code : -1;
    switch (code) {
        case 0:
            log_.debug("网络质量参数汇报");
            if (HomeView* view = mainView())
                view->setVPNNoticefactonModel(model->extra);
            break;
        case 1: {
            const LockedRegion region(lock_);
            startLoginAgain();
            break;
        }
        case 4: {
            const LockedRegion region(lock_);
            log_.error("网络不可用vpn服务无法使用");
            apply(state_.accessServerInvalid());
            break;
        }
        case 5:
            log_.error("管理员强制下线 vpn账号无法使用");
            apply(state_.signedOutByAdministrator());
            break;
        case 6:
            if (model->extra)
                state_.processStatusReported(model->extra->vpnProcessStatus);
            break;
        default:
            qDebug().noquote() << "Ignore this notification";
            break;
    }
}

void HomeViewController::startLoginAgain() {
    if (HomeView* view = mainView())
        view->reLoginLoadingView()->show();
    log_.debug("与管控连接断开，即将重新登录");
    const int status = viewStatus();
    const ConnectionState::Effect effect = state_.controllerConnectionBroken(
        status == vpn_status::Connected || status == vpn_status::Connecting);
    if (effect != ConnectionState::Effect::None)
        qDebug().noquote() << "即将重新登录isNeeedReconnectedAfterConnectionBroken";
    apply(effect);
    reLoginControllerServer();
}

void HomeViewController::reLoginControllerServer() {
    // One login again at a time: the next attempt starts only after the reply
    // of the previous one (and its pause).
    if (reLoginRunning_)
        return;
    const SignInCredentials& credentials = credentials_;
    reLoginRunning_ = true;
    if (!agent_.AsyncLogin(credentials.account(), credentials.password(),
                           credentials.instanceId())) {
        reLoginRunning_ = false;
        qWarning().noquote() << "Login again: the agent took no login";
        scheduleReLoginCheck();
    }
}

void HomeViewController::handleLogin(const QString& json) {
    qDebug().noquote() << "json  =" << masked(json);
    reLoginRunning_ = false;
    const std::optional<LoginModel> model = LoginModel::fromJson(json);
    const qint64 code = model ? model->Code : -1;
    const bool afterEndedSession = std::exchange(reLoginEndedSession_, false);
    switch (code) {
        case 200:
            log_.debug("重新登录成功");
            reLoginSuccess();
            break;
        case 153:
            log_.debug("重新登录失败,用户在线。******App或SDKbug*****");
            // The reply of the login it starts schedules the next check.
            if (!afterEndedSession && endSessionAndLoginAgain())
                return;
            break;
        case 400:
        case 403:
        case 462:
        case 467:
            log_.debug(reLoginRefusalLogLine(code));
            // The login window that the sign-out brings says why.
            refusal_ = code;
            accountLogOut();
            break;
        default:
            break;
    }
    scheduleReLoginCheck();
}

bool HomeViewController::endSessionAndLoginAgain() {
    // The agent is itself signed in (a sign-in that finished after the window
    // had given up on it, or one made through the API): taken for success, the
    // window would work with a session it never checked; left alone, every
    // check gets 153 again. A session that cannot be ended waits for the next check.
    if (!state_.flags().loginAgain || !endAgentSessionForSignIn())
        return false;
    reLoginEndedSession_ = true;
    reLoginControllerServer();
    return true;
}

void HomeViewController::scheduleReLoginCheck() {
    // One timer: a second reply never starts a second loop.
    reLoginTimer_.start(control_ ? control_->reLoginInterval : std::chrono::milliseconds(3000));
}

void HomeViewController::reLoginCheck() {
    if (!state_.flags().loginAgain)
        return;
    log_.debug("重新登录失败,重新登陆");
    reLoginControllerServer();
}

void HomeViewController::reLoginSuccess() {
    log_.debug("重新登录成功");
    const int status = systemStatus();
    const ConnectionState::Effect effect = state_.loginAgainSucceeded(
        status == vpn_status::Disconnected || status == vpn_status::NoConfiguration);
    if (HomeView* view = mainView())
        view->reLoginLoadingView()->hide();
    qDebug().noquote() << "重新登录成功";
    if (state_.flags().loginAgainDone)
        qDebug().noquote() << "等待vpn关闭";
    apply(effect);
}

void HomeViewController::accountLogOut() {
    qDebug().noquote() << "accountLogOut1";
    reLoginTimer_.stop();
    log_.info("退出登录");
    const int status = systemStatus();
    // No configuration (0) means no tunnel: nothing to wait for.
    if (state_.logoutRequested(status == vpn_status::Disconnected ||
                               status == vpn_status::NoConfiguration) ==
        ConnectionState::Effect::StopTunnel) {
        log_.info("退出登录前停止vpn服务");
        apply(ConnectionState::Effect::StopTunnel);
        return;
    }
    const std::string answer = agent_.Logout();
    qDebug().noquote() << "accountLogOut" << QString::fromStdString(answer);
    const std::optional<LoginModel> model = LoginModel::fromJson(QString::fromStdString(answer));
    if (model && model->Code == 200) {
        qDebug().noquote() << " MirelLogout success";
        log_.info("退出登录成功");
    } else {
        qWarning().noquote() << "*******Bug here(accountLogOut)*********";
        log_.error("*******Bug 退出登录失败*********");
    }
    // The password for logging in again goes with the session.
    credentials_.wipe();
    if (state_.takeSignedOutAlert()) {
        // Its confirm button goes on to the login window.
        if (HomeView* view = mainView()) {
            PushLoginView* alert = view->pushLoginView();
            alert->setTipsTypeStatus(2);
            alert->show();
            alert->raise();
            return;
        }
    }
    goLoginWindow();
}

void HomeViewController::sessionEnded() {
    log_.error("管控会话已失效，需重新登录");
    HomeView* view = mainView();
    if (!view)
        return;
    PushLoginView* prompt = view->pushLoginView();
    prompt->setTipsTypeStatus(0);
    prompt->show();
    prompt->raise();
}

void HomeViewController::goLoginWindow() {
    log_.info("前往登录界面");
    setViewStatus(vpn_status::Disconnected);
    log_.debug("主界面状态变为未连接");
    if (refusal_)
        windows_.goLoginWindowAfterRefusal(*refusal_);
    else
        windows_.goLoginWindow();
}

}  // namespace mirel::client
