// HomeViewController: the DNS override of the active network services while
// the tunnel is connected, and its restore.
#include <QDebug>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/models/dns_model.h"
#include "client/models/notification_model.h"
#include "mirel/base/shown_text.h"
#include "mirel/base/util.h"

namespace mirel::client {

void HomeViewController::setDns() {
    if (!control_ || dnsAddress_.empty())
        return;
    // An override in force (a tunnel that connected again before its restore)
    // keeps what was recorded first: those are the service's own servers.
    if (!dnsMapping_.empty()) {
        qInfo().noquote() << "DNS: an override is in force; its originals are kept";
    }
    // Only servers another host answers at: one that cannot serve is left out,
    // never allowed to switch the whole override off.
    std::vector<std::string> pushed;
    for (const std::string& server : dnsAddress_) {
        if (const std::string why = dnsServerRefusal(server); !why.empty()) {
            const std::string shown = shownText(server);
            qWarning().noquote() << "DNS: left out" << QString::fromStdString(shown) << "--"
                                 << QString::fromStdString(why);
            log_.error("DNS服务器已略过 " + shown + ": " + why);
            continue;
        }
        pushed.push_back(server);
    }
    if (pushed.empty()) {
        displayDnsNotSet("none of the pushed DNS servers can serve");
        return;
    }
    bool inForce = false;
    std::string failure = "no active network service";
    DnsModel dns(control_->dns);
    for (const std::string& service : dns.getActiveDevices()) {
        if (service.empty())
            continue;
        const std::string current = dns.getDeviceDnsSetting(service);
        if (current.empty()) {
            failure = "cannot read the DNS servers of " + service;
            continue;
        }
        dnsMapping_.record(service, current);
        const std::string merged = DnsModel::generateNewDnsSetting(current, pushed);
        if (merged.empty())
            continue;
        if (const std::string error = dns.setDeviceDnsSetting(service, merged); !error.empty()) {
            qWarning().noquote() << "DNS: cannot set" << QString::fromStdString(service) << "--"
                                 << QString::fromStdString(error);
            log_.error("设置DNS失败 " + service + ": " + error);
            failure = service + ": " + error;
            continue;
        }
        inForce = true;
    }
    if (!inForce)
        displayDnsNotSet(failure);
}

void HomeViewController::displayDnsNotSet(const std::string& why) {
    log_.error("设置DNS失败: " + why);
    const QString key = QString::fromUtf8(kDnsNotSetNoticeKey);
    HomeView* view = mainView();
    view->setLink_error_Btn_value(key);
    view->link_error_Btn()->setDefaultTitle(localizedString(key));
    view->link_error_Btn_bgView()->show();
    NotificationModel::sendSystemNotification(notifier_, localizedString(kProgramNameKey),
                                              localizedString(key));
}

void HomeViewController::recoverDns() {
    // The word that the override was not set goes with the connection.
    if (isViewLoaded() &&
        mainView()->link_error_Btn_value() == QString::fromUtf8(kDnsNotSetNoticeKey))
        mainView()->link_error_Btn_bgView()->hide();
    if (!control_ || dnsMapping_.empty())
        return;
    DnsModel dns(control_->dns);
    dnsMapping_.restoreEach([&](const DnsMappingEntry& entry) {
        const std::string error = dns.restoreDeviceDnsSetting(entry.service, entry.setting);
        if (error.empty())
            return true;
        qWarning().noquote() << "DNS: cannot restore" << QString::fromStdString(entry.service)
                             << "--" << QString::fromStdString(error);
        log_.error("恢复DNS失败 " + entry.service + ": " + error);
        return false;
    });
}

}  // namespace mirel::client
