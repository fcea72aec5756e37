#include "mirel/wiring/process_agent.h"

#include <cstdlib>

#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"
#include "mirel/wiring/process_wiring.h"

namespace mirel {

mirelAgent& processAgent() {
    // Lives until the process ends: tasks of the agent may still run at exit.
    static mirelAgent* const agentInstance = [] {
        initLogger(LogDebug);
        processWiringSettings settings;
        applyTimingOverrides(settings);
        return new mirelAgent(processComponents(settings), settings.agent);
    }();
    return *agentInstance;
}

namespace {

// The core's start-up, run when the library is loaded. The exported operations
// live beside processAgent() and reference it, so this object is always linked in.
struct coreStartup {
    coreStartup() {
        processStartupBeforeAgent();
        processAgent();
        resultCodeCount();  // the result-code table is constant data, ready at load
        processStartupAfterAgent();
        // At exit, object-storage requests in flight end at once and a running
        // upload gets a bounded time to wind up: the exit never hangs on the network.
        std::atexit([] { processAgent().shutdown(); });
    }
};
const coreStartup startup;

}  // namespace
}  // namespace mirel
