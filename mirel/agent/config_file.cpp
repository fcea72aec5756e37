#include "mirel/agent/config_file.h"

#include "mirel/base/json_reader.h"

namespace mirel {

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
    if (!reader.ok()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return config;
}

}  // namespace mirel
