#pragma once

#include <string>

namespace mirel {

class kestoHolder;

// One tick of the controller connection's log-upload task (the wiring hands it
// to the controller link): when `kesto` holds a client, uploads agent.log
// (kind "sdk") and then app.log (kind "app") through uploadLogFile
// (log_upload.h), which removes exactly the bytes it shipped, so lines written
// during the upload stay for the next tick. Without a client it does nothing
// and logs nothing. Runs on the caller's task.
void uploadLogFiles(kestoHolder* kesto, const std::string& sdkLogPath,
                    const std::string& appLogPath);

}  // namespace mirel
