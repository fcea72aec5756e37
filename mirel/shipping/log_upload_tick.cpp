/*
 * Runs one periodic log-upload tick. When a client is present, it ships the sdk log and then the
 * app log, and ignores each upload's returned outcome.
 */
#include "mirel/shipping/log_upload_tick.h"

#include "mirel/base/logger.h"
#include "mirel/shipping/log_upload.h"

namespace mirel {

void uploadLogFiles(kestoHolder* kesto, const std::string& sdkLogPath,
                    const std::string& appLogPath) {
    if (!kesto || !kesto->hasClient())
        return;
    logMessage(LogInfo, "Goroutine: continuousUploadKesto upload kesto client period");
    uploadLogFile(*kesto, sdkLogPath, "sdk");
    uploadLogFile(*kesto, appLogPath, "app");
}

}  // namespace mirel
