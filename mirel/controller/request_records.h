#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mirel/probe/probe.h"

namespace mirel {

// The agent's device fields that go into controller requests.
struct deviceRecord {
    std::string sn;          // device identifier given at configuration time
    std::string devType;     // configuration file's DevType
    std::string boxVersion;  // configuration file's Version
    std::string os;          // configuration file's Os
};

// The signed-in user's fields that go into controller requests.
struct userRecord {
    std::string userName;
    std::string password;
    std::string cloudBoxId;  // gateway instance identifier
};

// Address -> probe result of that access server (the pinger's icmpQuality). std::map keeps the keys
// in ascending byte order, the order the controller receives them in.
using probeResultMap = std::map<std::string, icmpQuality>;

// Body of every client request (commands 3 and 7). An empty member is left out
// of the JSON; present members appear in the order declared here.
struct requestContent {
    std::string Action;
    std::string BoxVersion;
    std::string AppVersion;  // written as "version"
    std::string CloudBoxId;
    std::string DeviceType;
    std::vector<std::string> ExcludeAccessServers;
    std::string NewPassword;
    std::string OldPassword;
    std::string Platform;
    std::string Password;
    probeResultMap ProbeResult;
    std::string RequestId;
    std::string ServerId;  // no request fills it
    std::string SN;
    std::string UserName;
    std::string FwdMode;
    std::string ConfigKey;

    // Four-blank indented JSON, no trailing line feed.
    std::string toJson() const;
};

// Body of a reply to a controller request (command 6): the five members a
// reply fills, in this order; an empty "requestId" or "sn" is left out.
struct replyContent {
    std::string Action;
    std::string RequestId;
    std::int64_t Code = 200;
    std::string Message = "success";
    std::string SN;

    std::string toJson() const;
};

}  // namespace mirel
