#pragma once

#include <cstdint>
#include <string>

namespace mirel {

// The store-directory actions of the two programs. The implementation opens the
// log files and starts the services that live until the process ends (loopback
// listener or connection, notification pump, quality reporter) and fires the
// outer event that moves the machine on ("OuterEvent(MainStoreUpdate)" or
// "OuterEvent(ExtensionStoreUpdate)") through mirelAgent::triggerOuter.
//
// Called by the outer machine's actions, one at a time (the call guard admits
// one SetStoreDir at a time), on the SetStoreDir caller's thread.
class storeDirectory {
public:
    virtual ~storeDirectory() = default;
    // Desktop program. Returns the apiResponse of 200, or of 100 when a log file
    // cannot be opened (then nothing is started and no event is fired).
    virtual std::string setMainStoreDir(const std::string& directory) = 0;
    // Extension. Connects to the desktop agent's loopback `port`; always the
    // apiResponse of 200 (a log file that cannot be opened leaves standard output only).
    virtual std::string setExtensionStoreDir(const std::string& directory, std::int64_t port) = 0;
};

}  // namespace mirel
