#pragma once

#include <memory>
#include <string>

#include "mirel/base/open_folder.h"

namespace mirel {

// What setting the store directory needs of the desktop program's agent.
// All methods are called on the task of the SetStoreDir call.
class mainStoreHost {
  public:
    virtual ~mainStoreHost() = default;
    // Records the path of agent.log (logInfo.sdkLogFilePath); called before the
    // file is opened, so it holds the path even when the open fails.
    virtual void setSdkLogFilePath(const std::string& path) = 0;
    // Records the path of app.log (logInfo.appLogFilePath); same timing.
    virtual void setAppLogFilePath(const std::string& path) = 0;
    // Starts the loopback listener (mainAppLink::mainAppListen). True when a
    // port of the list is open; otherwise the listener keeps retrying.
    virtual bool startLoopbackListener() = 0;
    // Fires "OuterEvent(MainStoreUpdate)" on the outer machine, synchronously.
    virtual void fireMainStoreUpdate() = 0;
    // Starts the notification pump (notificationPump::start).
    virtual void startNotificationPump() = 0;
    // Starts continuousReportTunnelQuality as a background task.
    virtual void startQualityReporter() = 0;
};

// What setting the store directory needs of the tunnel helper's agent.
class extensionStoreHost {
  public:
    virtual ~extensionStoreHost() = default;
    // As mainStoreHost::setSdkLogFilePath.
    virtual void setSdkLogFilePath(const std::string& path) = 0;
    // Records the open store folder (logInfo's storeFolder), where the helper
    // keeps its other files; null when it has none. Called before agent.log is opened.
    virtual void setStoreFolder(std::shared_ptr<const OpenFolder> folder) = 0;
    // Starts the connection to the desktop program (extensionAppLink::extensionAppConnect).
    virtual void connectToMainApp(int port) = 0;
    // Fires "OuterEvent(ExtensionStoreUpdate)" on the outer machine, synchronously.
    virtual void fireExtensionStoreUpdate() = 0;
};

// mirelAgent.setMainStoreDir, the action of "OuterAction(SetMainStore)".
// Opens agent.log and app.log in `directory` (created 0600, appended to,
// never truncated; the directory is never created, and opened once: the files
// stay in the folder opened here) and starts the agent.log
// and app.log loggers at level 3, then the listener, the outer event, the
// pump and the quality reporter. Returns the apiResponse JSON: 200; 100 when
// a log file cannot be opened (nothing is started); also 100 when no
// loopback port could be opened, but then everything else is started and the
// listener keeps trying.
std::string setMainStoreDir(const std::string& directory, mainStoreHost& host);

// mirelAgent.setExtensionStoreDir, the action of "OuterAction(SetExtensionStore)".
// Opens agent.log in the open `folder` (standard output only when that fails,
// or when there is no folder: the helper then runs without log files), starts
// the connection to `port` and fires the outer event. Always 200.
// The helper's directory is its own, never the desktop program's: the two
// programs must not write one file.
std::string setExtensionStoreDir(std::shared_ptr<const OpenFolder> folder, int port,
                                 extensionStoreHost& host);
// As above, in the folder `directory` names as it is opened now.
std::string setExtensionStoreDir(const std::string& directory, int port, extensionStoreHost& host);

}  // namespace mirel
