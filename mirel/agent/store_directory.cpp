/*
 * Sets up the store directory for either program: the log files are opened in one opened folder,
 * their loggers are started, and then the host interface starts the agent's parts in a fixed
 * order. Every answer is an apiResponse JSON from generateApiResponseByCode.
 */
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
    // Both files in the one folder opened here, whatever its path names later.
    const auto folder = OpenFolder::open(directory);
    const std::string agent_path = folder->pathOf("agent.log");
    host.setSdkLogFilePath(agent_path);
    auto agent_file = LogFile::open(folder, "agent.log");
    // A failure here returns before app.log is opened or any logger or host part is started.
    if (!agent_file) {
        logMessage(LogError, "API: Can not set store dir dut to -- " + openError(agent_path));
        return generateApiResponseByCode(code::InvalidStoreDir);
    }
    const std::string app_path = folder->pathOf("app.log");
    host.setAppLogFilePath(app_path);
    auto app_file = LogFile::open(folder, "app.log");
    // agent.log may already be open here; on this return agent_file goes out of scope unused, so
    // neither logger switches to a file.
    if (!app_file) {
        logMessage(LogError, "API: Can not set store dir dut to -- " + openError(app_path));
        return generateApiResponseByCode(code::InvalidStoreDir);
    }
    // Both loggers start only once both files are open, so the two logs change over together.
    initKestoLogger(kAllLevels, std::move(agent_file));
    initAppLogger(kAllLevels, std::move(app_file));
    logMessage(LogInfo, "************* App start **************");

    // The listener starts before the store update event, the pump and the reporter. Its result is
    // kept for the answer instead of stopping the rest.
    const bool listening = host.startLoopbackListener();
    host.fireMainStoreUpdate();
    host.startNotificationPump();
    host.startQualityReporter();
    // Without a port no helper can join; say so, even though the rest of the
    // agent is set up (and the listener keeps trying).
    return generateApiResponseByCode(listening ? code::Success : code::InvalidStoreDir);
}

std::string setExtensionStoreDir(std::shared_ptr<const OpenFolder> folder, int port,
                                 extensionStoreHost& host) {
    // An empty path is recorded when there is no folder.
    host.setSdkLogFilePath(folder ? folder->pathOf("agent.log") : std::string());
    host.setStoreFolder(folder);
    if (!folder) {
        logMessage(LogInfo, "Extension app: no log folder, running without log files");
    } else if (auto agent_file = LogFile::open(folder, "agent.log")) {
        initKestoLogger(kAllLevels, std::move(agent_file));
    } else {
        logMessage(LogError, "Extension app: cannot open log file -- " +
                                 openError(folder->pathOf("agent.log")));
    }
    // port is 0 when setExtensionStoreAction found it out of range; it is passed on unchanged.
    host.connectToMainApp(port);
    host.fireExtensionStoreUpdate();
    return generateApiResponseByCode(code::Success);
}

std::string setExtensionStoreDir(const std::string& directory, int port, extensionStoreHost& host) {
    return setExtensionStoreDir(OpenFolder::open(directory), port, host);
}

}  // namespace mirel
