/*
 * Converts between the text form of a setting and server lists, and forwards reads and writes to
 * the backend. Every write takes a setting text, which serversOf splits into the list the backend
 * expects.
 */
#include "client/models/dns_model.h"

#include <QDebug>
#include <algorithm>
#include <sstream>

namespace mirel::client {

namespace {
constexpr const char* kEmpty = "Empty";
}

std::vector<std::string> DnsModel::getActiveDevices() {
    return backend_.activeServices();
}

std::string DnsModel::getDeviceDnsSetting(const std::string& service) {
    // An empty service name, or a read failure (logged here), gives the empty text, meaning the
    // service is left alone. A readable service with no servers gives "Empty".
    if (service.empty())
        return {};
    std::vector<std::string> servers;
    if (const auto why = backend_.readServers(service, servers); !why.empty()) {
        qWarning().noquote() << "DNS: cannot read" << QString::fromStdString(service) << "--"
                             << QString::fromStdString(why);
        return {};
    }
    if (servers.empty())
        return kEmpty;
    std::string text;
    for (const auto& s : servers) text += (text.empty() ? "" : " ") + s;
    return text;
}

std::vector<std::string> DnsModel::serversOf(const std::string& setting) {
    std::vector<std::string> servers;
    if (setting == kEmpty)
        return servers;
    std::istringstream words(setting);
    // Splitting on any run of whitespace, so doubled blanks yield no empty servers.
    for (std::string w; words >> w;) servers.push_back(w);
    return servers;
}

std::string DnsModel::generateNewDnsSetting(const std::string& current,
                                            const std::vector<std::string>& pushed) {
    std::vector<std::string> merged;
    const auto add = [&merged](const std::string& server) {
        // Refused servers are logged here with qWarning. If every server is refused, the result is
        // the empty text.
        if (!isIpAddress(server)) {
            qWarning().noquote() << "DNS: refused server" << QString::fromStdString(server);
            return;
        }
        if (std::find(merged.begin(), merged.end(), server) == merged.end())
            merged.push_back(server);
    };
    for (const auto& server : pushed) add(server);
    if (!current.empty() && current != kEmpty) {
        for (const auto& server : serversOf(current)) {
            qDebug().noquote() << "Origin Dns" << QString::fromStdString(server);
            add(server);
        }
    }
    std::string text;
    for (const auto& s : merged) text += (text.empty() ? "" : " ") + s;
    return text;
}

std::string DnsModel::setDeviceDnsSetting(const std::string& service, const std::string& setting) {
    return backend_.writeServers(service, serversOf(setting));
}

std::string DnsModel::restoreDeviceDnsSetting(const std::string& service,
                                              const std::string& saved) {
    return backend_.restoreServers(service, serversOf(saved));
}

}  // namespace mirel::client
