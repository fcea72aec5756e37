#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// The configuration file: one JSON object whose keys are these field names,
// matched ignoring letter case (an exact match wins). Unknown keys are ignored,
// a missing key leaves the field empty or zero, and a value of the wrong JSON
// type makes the whole file invalid, as does a "Port" that is not a decimal
// number from 1 to 65535.
struct configParameters {
    std::string Ip;
    std::string Port;
    std::string DevType;
    std::string Os;
    std::string LumoProjectName;
    std::string LumoLogStoreName;
    std::string LumoEndpoint;
    std::string KestoEndPoint;
    std::string KestoBucketName;
    std::string KestoFilePath;
    double PingInterval = 0;  // seconds
    std::int64_t PingCount = 0;
    double PingWaitTime = 0;  // seconds
    std::int64_t PingGoroutine = 0;
    std::string Version;
    // Deployment settings of the controller's TLS check. Without them no
    // controller connection passes verification.
    std::string ControllerCaPem;
    std::string ControllerServerName;

    // std::nullopt and the reason in `error` when the text is not a JSON object
    // of the right field types.
    static std::optional<configParameters> fromJson(std::string_view text,
                                                    std::string* error = nullptr);
};

}  // namespace mirel
