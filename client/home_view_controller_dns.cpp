// HomeViewController: the DNS override of the active network services while
// the tunnel is connected, and its restore.
#include <QDebug>

#include "client/home_view_controller.h"
#include "client/models/dns_model.h"

namespace mirel::client {

void HomeViewController::setDns() {
    if (!control_ || dnsAddress_.empty())
        return;
    // An override in force (a tunnel that connected again before its restore)
    // keeps what was recorded first: those are the service's own servers.
    if (!dnsMapping_.empty()) {
        qInfo().noquote() << "DNS: an override is in force; its originals are kept";
    }
    DnsModel dns(control_->dns);
    for (const std::string& service : dns.getActiveDevices()) {
        if (service.empty())
            continue;
        const std::string current = dns.getDeviceDnsSetting(service);
        if (current.empty())
            continue;
        dnsMapping_.record(service, current);
        const std::string merged = DnsModel::generateNewDnsSetting(current, dnsAddress_);
        if (merged.empty())
            continue;
        if (const std::string error = dns.setDeviceDnsSetting(service, merged); !error.empty()) {
            qWarning().noquote() << "DNS: cannot set" << QString::fromStdString(service) << "--"
                                 << QString::fromStdString(error);
            log_.error("设置DNS失败 " + service + ": " + error);
        }
    }
}

void HomeViewController::recoverDns() {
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
