#pragma once

#include <string>
#include <vector>

#include "platform/dns/dns_backend.h"

namespace mirel::client {

// The DNS operations of the main window over the system's DNS backend: the
// active services, a service's setting as text, the merge with the pushed
// servers, and the writes. A setting is "Empty" (the service has no servers
// of its own), its servers joined by single blanks, or the empty text (the
// service cannot be read and is left alone). Holds no state of its own.
class DnsModel {
  public:
    explicit DnsModel(platform::DnsBackend& backend) : backend_(backend) {}

    std::vector<std::string> getActiveDevices();
    std::string getDeviceDnsSetting(const std::string& service);
    // The pushed servers first, in their order, then the service's own ones that
    // are not among them; each server once. Anything that is not an IP literal
    // is dropped (and logged by the caller's backend refusing it).
    static std::string generateNewDnsSetting(const std::string& current,
                                             const std::vector<std::string>& pushed);
    // Sets `setting` ("Empty" clears) on `service`; empty on success, else why.
    std::string setDeviceDnsSetting(const std::string& service, const std::string& setting);
    // Puts back what `service` had before the override; `saved` is the setting
    // recorded then. Empty on success, else why.
    std::string restoreDeviceDnsSetting(const std::string& service, const std::string& saved);

    // "a b" -> {"a", "b"}; "Empty" and "" -> {}.
    static std::vector<std::string> serversOf(const std::string& setting);

  private:
    platform::DnsBackend& backend_;
};

}  // namespace mirel::client
