// HomeViewController: connect and disconnect through the helper activation, the
// program's tunnel configuration and the tunnel connection, and the observer of
// the tunnel's status.
#include <QDebug>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/models/link_error_banners.h"
#include "client/models/notification_model.h"

namespace mirel::client {

namespace {

using platform::ActivationResult;
using platform::TunnelConfiguration;
using platform::TunnelStatus;

// Matches the program's record among all saved configurations in loadFromPreferencesConfigVPN and
// is the name requestDidFinish asks the store about, so changing it means records saved under the
// old text are no longer found and a new one gets created.
const char* const kConfigurationDescription = "MIREL—VPN";
// Goes into each record that createPreference saves through programConfiguration, naming the
// helper the saved configuration points to.
const char* const kProviderBundleIdentifier = "com.tessaro.corvane.velmora.macos.systemExtension";

// The saved record of this program: placeholders nothing reads, as the tunnel
// takes its real parameters from the start options.
TunnelConfiguration programConfiguration() {
    // The identifier stays default here; createPreference copies it from vpnManager_ before
    // saving.
    TunnelConfiguration c;
    c.localizedDescription = kConfigurationDescription;
    c.providerBundleIdentifier = kProviderBundleIdentifier;
    c.providerConfiguration = {{"port", "1"},     {"server", "1.1.1.1"},
                               {"ip", "1.1.1.1"}, {"subnet", "255.255.255.255"},
                               {"mtu", "1340"},   {"dns", "1.1.1.1"}};
    c.serverAddress = "1.1.1.1";
    c.enabled = true;
    return c;
}

// Converts the std::string errors and fields that go to Qt's debug streams and to the tip views.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The connection's status as an int. vpnDidChange compares it with viewStatus and copies it into
// the view, so the tunnel's status values and vpn_status must keep one numbering. Without control_
// it reports NoConfiguration, which setDisconnected and stopVPNService treat as a tunnel already
// down.
int HomeViewController::systemStatus() const {
    return control_ ? int(control_->connection.status()) : vpn_status::NoConfiguration;
}

// With no main view this reports NoConfiguration, which requestDidFinish answers by loading
// configurations.
int HomeViewController::viewStatus() {
    HomeView* view = mainView();
    return view ? int(view->connectStatus()) : vpn_status::NoConfiguration;
}

// Does nothing when there is no main view.
void HomeViewController::setViewStatus(int status) {
    if (HomeView* view = mainView())
        view->setConnectStatus(status);
}

// Maps a refused activation to the tip's text key. For Failed and NeedsApproval, installedProgram
// picks the installed variant. Completed gives an empty key; vpnDidChangeconnect never asks for it
// in that case.
QString HomeViewController::helperTipKey(const platform::ActivationOutcome& outcome) {
    switch (outcome.result) {
        case ActivationResult::Failed:
            return outcome.installedProgram ? kInstalledHelperMissingKey : kHelperMissingKey;
        case ActivationResult::NeedsApproval:
            return outcome.installedProgram ? kInstalledHelperLacksRightsKey
                                            : kHelperLacksRightsKey;
        case ActivationResult::NotPermitted:
            return kHelperNotPermittedKey;
        case ActivationResult::AwaitsNewLogin:
            return kHelperAwaitsNewLoginKey;
        case ActivationResult::Completed:
            break;
    }
    return {};
}

// Activation runs on every call. Only a Completed outcome goes on to requestDidFinish; any other
// outcome ends in a tip box and a log line.
void HomeViewController::vpnDidChangeconnect() {
    if (!control_)
        return;
    const platform::ActivationOutcome outcome = control_->activator.activate();
    if (outcome.result == ActivationResult::Completed) {
        requestDidFinish();
        return;
    }
    // Each tip names the command that mends its case, or the new desktop login
    // that is all a member still needs: the console is not where users look.
    const std::string remedy = outcome.grantCommand.empty() ? std::string("，请注销桌面后重新登录")
                                                            : "，请执行: " + outcome.grantCommand;
    // A helper that cannot start at all gets the directory tip; the other refusals get the system
    // extension tip.
    const bool missing = outcome.result == ActivationResult::Failed;
    if (missing) {
        qWarning().noquote() << "无法启动系统应用:" << q(outcome.error);
        log_.error("无法启动隧道程序: " + outcome.error + remedy);
    } else {
        qWarning().noquote() << "The tunnel helper cannot start:" << q(outcome.error);
        log_.error(std::string(outcome.result == ActivationResult::NeedsApproval
                                   ? "隧道程序缺少权限: "
                                   : "当前用户无权运行隧道程序: ") +
                   outcome.error + remedy);
    }
    // The detail text is the grant command, which is empty when only a new desktop login is
    // needed.
    TipBoxView* tip =
        missing ? mainView()->directoryTipBoxView() : mainView()->systemExtensionTipBoxView();
    tip->setTipText(helperTipKey(outcome));
    tip->setDetailText(q(outcome.grantCommand));
    if (missing)
        displayDirectoryTipView();
    else
        displaySystemExtensionTipView();
}

// Acts on the view's status, not the system's, so a click means what the user sees. Example: view
// Disconnected leads to setConnecting, which sets the view to Connecting; a second click while
// Connecting cancels through setDisconnected. A configuration the store reports as disabled stops
// here with only a console line.
void HomeViewController::requestDidFinish() {
    if (!control_->store.isEnabled(kConfigurationDescription)) {
        qInfo().noquote() << "Disable";
        return;
    }
    switch (viewStatus()) {
        case vpn_status::NoConfiguration:
            log_.debug(
                "用户点击连接按钮 "
                "主界面状态改变从vpn配置文件未创建到添加vpn配置文件状态");
            loadFromPreferencesConfigVPN();
            break;
        case vpn_status::Disconnected:
            log_.debug("用户点击连接按钮 主界面状态改变从未连接状态到加载vpn配置状态");
            setConnecting();
            break;
        case vpn_status::Connecting:
            log_.debug("用户点击取消连接中 主界面状态改变从连接中状态到未连接状态");
            // The user's stop goes into state_ before the view changes; Connecting and Connected
            // take the same path.
            state_.userDisconnected();
            setDisconnected();
            break;
        case vpn_status::Connected:
            log_.debug("用户点击断开按钮 主界面状态改变从已连接状态到断开连接中状态");
            state_.userDisconnected();
            setDisconnected();
            break;
        default:
            break;
    }
}

// Works only from Disconnected, so a repeated click or effect cannot make a second config load
// request to the agent.
void HomeViewController::setConnecting() {
    if (viewStatus() != vpn_status::Disconnected)
        return;
    log_.debug("加载vpn配置");
    setViewStatus(vpn_status::Connecting);
    log_.debug("主界面状态变为连接中");
    agent_.AsyncLoadVPNConfig();
}

// If the system tunnel is already down, stopping or unconfigured, no stop is sent. The view turns
// Disconnected at once and state_ learns whether it was still Disconnecting. Otherwise the stop
// goes to the connection, and the view follows later through vpnDidChange.
void HomeViewController::setDisconnected() {
    const int status = systemStatus();
    if (status == vpn_status::Disconnected || status == vpn_status::Disconnecting ||
        status == vpn_status::NoConfiguration) {
        setViewStatus(vpn_status::Disconnected);
        log_.debug("主界面状态变为未连接");
        state_.tunnelFoundDown(status == vpn_status::Disconnecting);
        return;
    }
    stopVPNService();
}

// Starts only from system Disconnected. On success the view is left as it is: tunnel events move
// it through vpnDidChange.
void HomeViewController::startVPNService() {
    const int status = systemStatus();
    if (status != vpn_status::Disconnected) {
        qInfo().noquote() << "VPN is in" << status;
        // A refused start must not leave the view connecting.
        setViewStatusAfterRefusal();
        return;
    }
    const std::string error = control_->connection.startTunnel(vpnConfig_);
    if (!error.empty()) {
        qWarning().noquote() << "Cannot start vpn service due to" << q(error);
        log_.debug("开启vpn服务失败");
        setViewStatusAfterRefusal();
        return;
    }
    qInfo().noquote() << "Begin to start vpn process";
    log_.debug("开启vpn服务");
    state_.startRequested();
}

// Resets only a view left showing Connecting while the system is not connecting. Example:
// startTunnel fails with the system Disconnected and the view becomes Disconnected; with the
// system Connecting the view is left alone, since a start is under way.
void HomeViewController::setViewStatusAfterRefusal() {
    if (viewStatus() != vpn_status::Connecting || systemStatus() == vpn_status::Connecting)
        return;
    setViewStatus(vpn_status::Disconnected);
    log_.debug("主界面状态变为未连接");
}

// Skips an absent control and a tunnel already stopping, down or unconfigured, so repeated stops
// never reach the connection.
void HomeViewController::stopVPNService() {
    if (!control_)
        return;
    const int status = systemStatus();
    if (status == vpn_status::Disconnecting || status == vpn_status::Disconnected ||
        status == vpn_status::NoConfiguration)
        return;
    log_.debug("关闭vpn服务");
    control_->connection.stopTunnel();
}

// Loads all saved configurations, picks this program's record, loads it and marks it loaded. It
// then either removes a record still held by an earlier run's helper or syncs the view. If the
// list is empty or has no match, createPreference is used instead. A load error ends everything
// with a log.
void HomeViewController::loadFromPreferencesConfigVPN() {
    if (!control_)
        return;
    log_.debug("遍历vpn配置文件");
    // Clears the removal mark before any early return can leave it set.
    state_.earlierRunRemovalEnded();
    std::vector<TunnelConfiguration> all;
    if (const std::string error = control_->store.loadAll(all); !error.empty()) {
        qWarning().noquote() << "开启vpn配置服务失败:" << q(error);
        log_.error("开启vpn配置服务失败:" + error);
        return;
    }
    if (all.empty()) {
        qInfo().noquote() << "No vpn config exist,start to create";
        createPreference();
        return;
    }
    // Here index == size means not found, and only the first match counts. Example: three records
    // with ours at 1 gives index 1; with no match index stays 3 and a record is created.
    std::size_t index = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        qDebug().noquote() << q(all[i].localizedDescription);
        qDebug().noquote() << "managers[" << i << "]   " << q(all[i].identifier);
        if (all[i].localizedDescription == kConfigurationDescription) {
            log_.debug("*****系统已经存在  MIREL—VPN 配置*****");
            index = i;
            break;
        }
    }
    if (index == all.size()) {
        qInfo().noquote() << "No vpn config belong us, start to create";
        createPreference();
        return;
    }
    qInfo().noquote() << "The index of" << index
                      << "vpn config is belong to us,start to load first one";
    vpnManager_ = all[index];
    // A failed load is only logged: the earlier-run check and vpnDidChange still run, but without
    // setConfigurationLoaded.
    if (const std::string error = control_->store.load(vpnManager_); !error.empty()) {
        qWarning().noquote() << "Cannot load preference";
        log_.error("*****无法加载个人配置*****");
    } else {
        control_->connection.setConfigurationLoaded(true);
    }
    // A helper of an earlier run still up: its record is removed and made again.
    if (control_->connection.earlierRunActive()) {
        state_.earlierRunRemovalStarted();
        log_.error("*****系统已经存在连接中的MIREL—VPN配置  移除该vpn连接*****");
        control_->connection.removeEarlierRun();
        control_->connection.setConfigurationLoaded(false);
        const std::string error = control_->store.remove(vpnManager_);
        state_.earlierRunRemovalEnded();
        if (error.empty()) {
            vpnManager_ = {};
            createPreference();
        }
        return;
    }
    vpnDidChange();
}

// The first load gives vpnManager_ the identifier the saved record reuses, and the second load
// reads back what was saved. A failure at any step returns before setConfigurationLoaded and
// vpnDidChange, leaving the view as it was.
void HomeViewController::createPreference() {
    log_.debug("创建vpn配置文件");
    if (const std::string error = control_->store.load(vpnManager_); !error.empty()) {
        qWarning().noquote() << "Cannot create vpn config";
        log_.debug("无法创建vpn配置文件");
        return;
    }
    TunnelConfiguration configured = programConfiguration();
    configured.identifier = vpnManager_.identifier;
    if (const std::string error = control_->store.save(configured); !error.empty()) {
        qWarning().noquote() << "Cannot save vpn config";
        log_.debug("无法保存vpn配置文件");
        return;
    }
    // vpnManager_ takes the program's values only after the save succeeded.
    vpnManager_ = configured;
    qInfo().noquote() << "Succesfully save vpn config";
    log_.debug("保存vpn配置文件成功");
    if (const std::string error = control_->store.load(vpnManager_); !error.empty()) {
        qWarning().noquote() << "Cannot create vpn config";
        log_.debug("无法创建vpn配置文件");
        return;
    }
    control_->connection.setConfigurationLoaded(true);
    vpnDidChange();
}

// Copies the system status into the view when the two differ, or always when both are
// NoConfiguration, unless state_ mutes the observer. Example: system Connected and view Connecting
// gives view Connected, a notification and setDns. A second Connected event finds them equal and
// does nothing, so the DNS override and the notice are not repeated.
void HomeViewController::vpnDidChange() {
    const int s = systemStatus();
    const int v = viewStatus();
    if ((s == v && v != vpn_status::NoConfiguration) || state_.flags().observerMuted)
        return;
    setAppLog();
    setViewStatus(s);
    switch (s) {
        case vpn_status::NoConfiguration:
            qInfo().noquote() << "Invliad...";
            break;
        case vpn_status::Disconnected:
            qInfo().noquote() << "Disconnected...";
            disconnectedBranch();
            break;
        case vpn_status::Connecting:
            qInfo().noquote() << "Connecting...";
            break;
        case vpn_status::Connected:
            qInfo().noquote() << "Connected...";
            NotificationModel::sendSystemNotification(notifier_, localizedString(kProgramNameKey),
                                                      localizedString(kConnectedNoticeKey));
            setDns();
            break;
        case vpn_status::Reasserting:
            qInfo().noquote() << "Reasserting...";
            break;
        case vpn_status::Disconnecting:
            qInfo().noquote() << "Disconnecting...";
            NotificationModel::sendSystemNotification(notifier_, localizedString(kProgramNameKey),
                                                      localizedString(kDisconnectedNoticeKey));
            recoverDns();
            break;
        default:
            break;
    }
}

// The state change and any non-logout effect run inside lock_; only LogOut waits until the region
// is left.
void HomeViewController::disconnectedBranch() {
    ConnectionState::Effect effect;
    {
        const LockedRegion region(lock_);
        effect = state_.tunnelDisconnected();
        // The logout runs after the region: no lock across the agent's Logout.
        if (effect != ConnectionState::Effect::LogOut)
            apply(effect);
    }
    if (effect == ConnectionState::Effect::LogOut) {
        log_.info("停止vpn服务退出登录");
        apply(effect);
    }
}

// Maps each effect to one existing action; the three connect effects differ only in their log
// line.
void HomeViewController::apply(ConnectionState::Effect effect) {
    using Effect = ConnectionState::Effect;
    switch (effect) {
        case Effect::None:
            break;
        case Effect::Disconnect:
            setDisconnected();
            break;
        case Effect::Connect:
            setConnecting();
            break;
        case Effect::ConnectAfterLoginAgain:
            log_.info("管控下发通知重新登录后再次开启vpn");
            setConnecting();
            break;
        case Effect::ConnectAfterServerInvalid:
            log_.info("管控下发通知vpn服务断开后自动连接");
            setConnecting();
            break;
        case Effect::StopTunnel:
            stopVPNService();
            break;
        case Effect::LogOut:
            accountLogOut();
            break;
        case Effect::ReportStop:
            reportByProcessStatus();
            break;
    }
}

// The first banner row whose process status matches wins. An unmatched status is logged with its
// number and shows the generic stop banner.
void HomeViewController::reportByProcessStatus() {
    const int status = state_.processStatus();
    for (const LinkErrorBanner& row : linkErrorBanners()) {
        if (row.processStatus == status) {
            log_.error(row.log);
            displayLinkError(QString::fromUtf8(row.banner));
            return;
        }
    }
    log_.error("VPN关闭异常: " + std::to_string(status));
    displayLinkError(QString::fromUtf8(kUnknownStopBanner));
}

// Only StatusChanged re-syncs the view. ProcessStatus only records, Failed only logs, and Exited
// restores DNS only while a recorded mapping remains.
void HomeViewController::onTunnelEvent(const platform::TunnelEvent& event) {
    switch (event.kind) {
        case platform::TunnelEvent::Kind::StatusChanged:
            // The helper's stop reason (1: asked for) is its last process status;
            // taken from the status line too, so a clean stop never shows the
            // banner of a failure when the agent's notification comes later.
            if ((event.status == TunnelStatus::Disconnecting ||
                 event.status == TunnelStatus::Disconnected) &&
                event.code >= 0)
                state_.processStatusReported(event.code);
            vpnDidChange();
            break;
        case platform::TunnelEvent::Kind::ProcessStatus:
            // The same process status the helper's agent sends as notification
            // 6, straight from the helper: it is known even when the link to
            // the helper's agent never came up.
            state_.processStatusReported(event.code);
            break;
        case platform::TunnelEvent::Kind::Failed:
            qWarning().noquote() << "The tunnel helper failed:"
                                 << QString::fromStdString(event.text);
            break;
        case platform::TunnelEvent::Kind::Exited:
            // A helper that ended with an override in force (it was killed) left
            // its snapshot: put it back now.
            if (!dnsMapping_.empty())
                recoverDns();
            break;
    }
}

}  // namespace mirel::client
