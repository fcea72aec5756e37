#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mirel/base/open_folder.h"

namespace mirel {

// The signed-in user. Kept in the record book (record_book.h); read through copies.
struct userInfoGroup {
    std::string userName;
    std::string password;
    std::string cloudBoxId;  // gateway instance identifier in use
    float bandwidth = 0;
    std::vector<std::string> dnsConfig;         // DNS servers while connected
    std::vector<std::string> recoverDnsConfig;  // DNS servers to restore afterwards
};

// This device, as the controller learns it.
struct deviceInfoGroup {
    std::string sn;  // device identifier given to SetConfigFilePath
    std::string devType;
    std::string boxVersion;
    std::string os;
    std::string regionPreference;  // stored by SetRegionPreference; nothing reads it
};

// Where the controller is and the probe settings (the loopback port is the link's).
struct networkInfoGroup {
    std::string ip;           // controller host or address
    std::string port;         // controller TCP port, decimal text
    double pingInterval = 0;  // seconds
    std::int64_t pingCount = 0;
    double pingWaitTime = 0;  // seconds
    std::int64_t pingGoroutine = 0;
    // Access servers to leave out of the next server-list request.
    std::vector<std::string> excludedServers;
};

// Paths of the log files, set by the store directory.
struct logInfoGroup {
    std::string sdkLogFilePath;
    std::string appLogFilePath;
    // The tunnel helper's open store folder: its counter floor is made there,
    // beside agent.log. Null in the desktop program, and in a helper without one.
    std::shared_ptr<const OpenFolder> storeFolder;
};

// Newest-version data of the check-for-update exchange.
struct latestInfoGroup {
    std::string bucketName;
    std::string objectName;
    std::string endpoint;
    std::string version;
    std::string url;
    std::string shouldUpdate;
};

// How the controller's certificate is checked: a deployment setting from the
// configuration file. Both empty means every connection fails verification.
struct controllerTlsSettings {
    std::string caPem;       // PEM text of the CA that signs the controller's certificate
    std::string serverName;  // name the certificate must carry; also sent as SNI
};

// The controller's redirect of a bind reply.
struct redirectInfo {
    std::string suggestedMirelId;
    std::string controllerDomain;
    std::string controllerVip;
    std::int64_t controllerPort = 0;
    std::string kestoEndpoint;
    std::string kestoEndpointVip;
    std::string kestoBucket;
    std::string lumoEndpoint;
    std::string lumoEndpointVip;
    std::string lumoProject;
};

}  // namespace mirel
