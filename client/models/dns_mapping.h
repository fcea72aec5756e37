#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirel::client {

// What a service had before the main window put the pushed DNS servers in
// front: the service's name and its setting then ("Empty" when it had no
// servers of its own, else its servers joined by single blanks).
struct DnsMappingEntry {
    std::string service;
    std::string setting;

    bool operator==(const DnsMappingEntry&) const = default;
};

// The settings the DNS override replaced and that are still to be put back,
// one entry a service, in the order they were recorded. Main thread only.
class DnsMapping {
  public:
    bool empty() const { return entries_.empty(); }
    const std::vector<DnsMappingEntry>& entries() const { return entries_; }
    bool contains(const std::string& service) const;

    // Records `setting` as what `service` had; a service recorded already keeps
    // its first setting: an override in force (a tunnel that connected again
    // before its restore) must not take the pushed servers for the service's own.
    void record(const std::string& service, const std::string& setting);

    // Offers every entry to `restore`, in order; those it put back (true) leave
    // the record, those it could not stay for the next restore.
    void restoreEach(const std::function<bool(const DnsMappingEntry&)>& restore);

  private:
    std::vector<DnsMappingEntry> entries_;
};

}  // namespace mirel::client
