// HomeViewController: the DNS override of the active network services while
// the tunnel is connected, and its restore.
#include <QDebug>

#include "client/app_delegate.h"
#include "client/dns_model.h"
#include "client/home_view_controller.h"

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
    std::vector<std::string> mapping = dnsMapping_;
    for (const std::string& service : dns.getActiveDevices()) {
        if (service.empty())
            continue;
        const std::string current = dns.getDeviceDnsSetting(service);
        if (current.empty())
            continue;
        bool recorded = false;
        for (std::size_t i = 0; i + 1 < mapping.size(); i += 2)
            recorded = recorded || mapping[i] == service;
        if (!recorded) {
            mapping.push_back(service);
            mapping.push_back(current);
        }
        const std::string merged = DnsModel::generateNewDnsSetting(current, dnsAddress_);
        if (merged.empty())
            continue;
        if (const std::string error = dns.setDeviceDnsSetting(service, merged); !error.empty()) {
            qWarning().noquote() << "DNS: cannot set" << QString::fromStdString(service) << "--"
                                 << QString::fromStdString(error);
            app_.agent().AppLog(1, "设置DNS失败 " + service + ": " + error);
        }
    }
    dnsMapping_ = std::move(mapping);
}

void HomeViewController::recoverDns() {
    if (!control_ || dnsMapping_.empty())
        return;
    DnsModel dns(control_->dns);
    std::vector<std::string> failed;
    for (std::size_t i = 0; i + 1 < dnsMapping_.size(); i += 2) {
        const std::string& service = dnsMapping_[i];
        const std::string& saved = dnsMapping_[i + 1];
        if (const std::string error = dns.restoreDeviceDnsSetting(service, saved); !error.empty()) {
            qWarning().noquote() << "DNS: cannot restore" << QString::fromStdString(service) << "--"
                                 << QString::fromStdString(error);
            app_.agent().AppLog(1, "恢复DNS失败 " + service + ": " + error);
            failed.push_back(service);
            failed.push_back(saved);
        }
    }
    // Restored services leave the record; what failed stays for the next restore.
    dnsMapping_ = std::move(failed);
}

}  // namespace mirel::client
