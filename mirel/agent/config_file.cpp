/*
 * Parses the configuration text into configParameters by reading each known key. It then rejects a
 * file whose reader failed, or whose non-empty Port is not a valid port number.
 */
#include "mirel/agent/config_file.h"

#include "mirel/base/json_reader.h"

namespace mirel {
namespace {

// Decimal digits only, 1 to 65535: anything else would be cut or read
// differently by the dial.
bool isPortNumber(std::string_view text) {
    // More than five digits cannot be at most 65535, and this cap also keeps value from
    // overflowing.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // E.g. "8080" builds 8, 80, 808, 8080, while "0" and "70000" fail the final range check.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<configParameters> configParameters::fromJson(std::string_view text,
                                                           std::string* error) {
    JsonObjectReader reader(text);
    configParameters config;
    reader.get("Ip", config.Ip);
    reader.get("Port", config.Port);
    reader.get("DevType", config.DevType);
    reader.get("Os", config.Os);
    reader.get("LumoProjectName", config.LumoProjectName);
    reader.get("LumoLogStoreName", config.LumoLogStoreName);
    reader.get("LumoEndpoint", config.LumoEndpoint);
    reader.get("KestoEndPoint", config.KestoEndPoint);
    reader.get("KestoBucketName", config.KestoBucketName);
    reader.get("KestoFilePath", config.KestoFilePath);
    reader.get("PingInterval", config.PingInterval);
    reader.get("PingCount", config.PingCount);
    reader.get("PingWaitTime", config.PingWaitTime);
    reader.get("PingGoroutine", config.PingGoroutine);
    reader.get("Version", config.Version);
    reader.get("ControllerCaPem", config.ControllerCaPem);
    reader.get("ControllerServerName", config.ControllerServerName);
    // Checked once after all reads: any key of the wrong type fails the whole file, with the
    // reader's reason.
    if (!reader.ok()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    // An absent or empty Port is allowed; only a present value must be a number.
    if (!config.Port.empty() && !isPortNumber(config.Port)) {
        if (error)
            *error = "Port \"" + config.Port + "\" is not a port number (1-65535)";
        return std::nullopt;
    }
    return config;
}

}  // namespace mirel
