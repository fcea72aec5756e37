#pragma once

#include <string>
#include <string_view>

#include "mirel/model/result_channel.h"

namespace mirel {

// How the controller side answers the exported operation that waits for it:
// the result codes, which operation runs, and the logout reply.
//
// Thread-safety: every method may be called from any thread, concurrently.
class callResults {
  public:
    virtual ~callResults() = default;
    // Result codes for the waiting operations (see resultChannel).
    virtual resultChannel& codeChannel() = 0;
    // The name of the guarded operation running now, "Empty" when none runs.
    virtual std::string runningApi() const = 0;
    // True when the guarded operation running now is `name`.
    virtual bool compareRunningApi(std::string_view name) const = 0;
    // The controller's logout reply arrived: ends the logout's wait, if any.
    virtual void signalLogoutReply() = 0;
};

}  // namespace mirel
