#include "mirel/agent/store_directory.h"

#include <cerrno>
#include <cstring>

#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"

namespace mirel {
namespace {

constexpr int kAllLevels = LogDebug;

std::string openError(const std::string& path) {
    return "open " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string setMainStoreDir(const std::string& directory, mainStoreHost& host) {
    const std::string agent_path = directory + "/agent.log";
    host.setSdkLogFilePath(agent_path);
    auto agent_file = LogFile::open(agent_path);
    if (!agent_file) {
        logMessage(LogError, "API: Can not set store dir dut to -- " + openError(agent_path));
        return generateApiResponseByCode(code::InvalidStoreDir);
    }
    const std::string app_path = directory + "/app.log";
    host.setAppLogFilePath(app_path);
    auto app_file = LogFile::open(app_path);
    if (!app_file) {
        logMessage(LogError, "API: Can not set store dir dut to -- " + openError(app_path));
        return generateApiResponseByCode(code::InvalidStoreDir);
    }
    initKestoLogger(kAllLevels, std::move(agent_file));
    initAppLogger(kAllLevels, std::move(app_file));
    logMessage(LogInfo, "************* App start **************");

    const bool listening = host.startLoopbackListener();
    host.fireMainStoreUpdate();
    host.startNotificationPump();
    host.startQualityReporter();
    // Without a port no helper can join; say so, even though the rest of the
    // agent is set up (and the listener keeps trying).
    return generateApiResponseByCode(listening ? code::Success : code::InvalidStoreDir);
}

std::string setExtensionStoreDir(const std::string& directory, int port, extensionStoreHost& host) {
    const std::string agent_path = directory + "/agent.log";
    host.setSdkLogFilePath(agent_path);
    if (auto agent_file = LogFile::open(agent_path)) {
        initKestoLogger(kAllLevels, std::move(agent_file));
    } else {
        logMessage(LogError, "Extension app: cannot open log file -- " + openError(agent_path));
    }
    host.connectToMainApp(port);
    host.fireExtensionStoreUpdate();
    return generateApiResponseByCode(code::Success);
}

}  // namespace mirel
