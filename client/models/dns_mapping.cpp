/*
 * A list of original DNS settings with at most one entry per service.
 */
#include "client/models/dns_mapping.h"

#include <algorithm>

namespace mirel::client {

bool DnsMapping::contains(const std::string& service) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&service](const DnsMappingEntry& e) { return e.service == service; });
}

void DnsMapping::record(const std::string& service, const std::string& setting) {
    if (!contains(service))
        entries_.push_back({service, setting});
}

void DnsMapping::restoreEach(const std::function<bool(const DnsMappingEntry&)>& restore) {
    std::vector<DnsMappingEntry> failed;
    for (const DnsMappingEntry& entry : entries_)
        if (!restore(entry))
            failed.push_back(entry);
    // Only the failed entries survive, still in their recorded order, so a later restore retries
    // exactly those.
    entries_ = std::move(failed);
}

}  // namespace mirel::client
