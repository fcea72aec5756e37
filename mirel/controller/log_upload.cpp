/*
 * Sends the two local log files to the kesto server one after the other, empties each file after
 * its own successful upload, and logs every outcome.
 */
#include "mirel/controller/log_upload.h"

#include <unistd.h>

#include "mirel/base/logger.h"
#include "mirel/shipping/cloud_holders.h"

namespace mirel {
namespace {

void uploadOne(kestoHolder& kesto, const std::string& path, const char* kind) {
    const std::string k(kind);
    // A non-empty return is the error text, and the file is then left untouched for a later try.
    const std::string error = kesto.uploadFile(path, k);
    if (!error.empty()) {
        logMessage(LogError, "Goroutine: continuousUploadKesto cannot send " + k +
                                 " log to kesto server due to -- " + error);
        return;
    }
    logMessage(LogInfo,
               "Goroutine: continuousUploadKesto successfully send " + k + " log to kesto server");
    // Truncating in place keeps the file and its path. When it fails, the already uploaded content
    // stays and goes up again on a later call.
    if (::truncate(path.c_str(), 0) != 0) {
        logMessage(LogError, "Goroutine: continuousUploadKesto cannot clean " + k + " log file");
        return;
    }
    logMessage(LogInfo, "Goroutine: continuousUploadKesto successfully clean " + k + " log file");
}

}  // namespace

void uploadLogFiles(kestoHolder* kesto, const std::string& sdkLogPath,
                    const std::string& appLogPath) {
    if (!kesto || !kesto->hasClient()) return;
    logMessage(LogInfo, "Goroutine: continuousUploadKesto upload kesto client period");
    uploadOne(*kesto, sdkLogPath, "sdk");
    uploadOne(*kesto, appLogPath, "app");
}

}  // namespace mirel
