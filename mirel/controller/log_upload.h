#pragma once

#include <string>

namespace mirel {

class kestoHolder;

// One tick of the log-upload task: when `kesto` holds a client, uploads
// agent.log (kind "sdk") and then app.log (kind "app"), and empties each file
// only after its own upload succeeded. Without a client it does nothing and
// logs nothing. Failures are logged; files whose upload failed keep their
// content for the next tick. Runs on the caller's task.
void uploadLogFiles(kestoHolder* kesto, const std::string& sdkLogPath,
                    const std::string& appLogPath);

}  // namespace mirel
