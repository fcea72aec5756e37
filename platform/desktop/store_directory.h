#pragma once

#include <QString>

namespace mirel::desktop {

// The directory where the desktop program's agent keeps its log files
// ("agent.log", "app.log"). The tunnel helper keeps its own.
class StoreDirectory {
  public:
    struct Result {
        QString path;   // absolute path; empty when the directory cannot be had
        QString error;  // why not; empty on success
    };

    virtual ~StoreDirectory() = default;

    // Returns the directory, creating it owner-only (0700) when missing.
    virtual Result ensure() = 0;
};

}  // namespace mirel::desktop
