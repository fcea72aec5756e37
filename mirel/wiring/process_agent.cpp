#include "mirel/wiring/process_agent.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"
#include "mirel/wiring/helper_wiring.h"
#include "mirel/wiring/process_wiring.h"

namespace mirel {

namespace {

// A hook the helper program sets once its main loop is ready.
template <typename Call>
struct programHook {
    std::mutex mutex;
    std::function<Call> run;

    void set(std::function<Call> fn) {
        std::lock_guard lock(mutex);
        run = std::move(fn);
    }
    std::function<Call> get() {
        std::lock_guard lock(mutex);
        return run;
    }
};

programHook<void()>& exitHook() {
    static auto* const hook = new programHook<void()>;  // outlives every task
    return *hook;
}

programHook<void(deviceCloseCause)>& tunnelDownHook() {
    static auto* const hook = new programHook<void(deviceCloseCause)>;  // outlives every task
    return *hook;
}

// Where the helper program keeps the counter floor; no path: beside the log.
struct counterFloorFile {
    std::mutex mutex;
    std::string path;
    counterReservation::fileAccess access;
};

counterFloorFile& floorFile() {
    static counterFloorFile* const file = new counterFloorFile;  // outlives every task
    return *file;
}

}  // namespace

void setWatchdogExitHook(std::function<void()> beforeExit) {
    exitHook().set(std::move(beforeExit));
}

void setTunnelDownHook(std::function<void(deviceCloseCause)> onDown) {
    tunnelDownHook().set(std::move(onDown));
}

void setCounterFloorFile(std::string path, counterReservation::fileAccess access) {
    auto& file = floorFile();
    std::lock_guard lock(file.mutex);
    file.path = std::move(path);
    file.access = std::move(access);
}

mirelAgent& processAgent() {
    // Lives until the process ends: tasks of the agent may still run at exit.
    static mirelAgent* const agentInstance = [] {
        initLogger(LogDebug);
        processWiringSettings settings;
        applyTimingOverrides(settings);
        // The helper's end when the desktop program's heartbeats stop: the
        // program's hook first (it removes what it added to the system), then
        // the exit with status 1 that the desktop program expects.
        settings.onWatchdog = [](int status) {
            if (const auto beforeExit = exitHook().get()) {
                beforeExit();
                return;  // the program ends the process once its tasks are joined
            }
            ::_exit(status);
        };
        settings.tunnel.onDeviceClosed = [](deviceCloseCause cause) {
            if (const auto onDown = tunnelDownHook().get())
                onDown(cause);
        };
        settings.tunnel.counterFloor = []() -> std::shared_ptr<counterReservation> {
            auto& file = floorFile();
            std::lock_guard lock(file.mutex);
            if (file.path.empty())
                return nullptr;
            return std::make_shared<counterReservation>(
                file.path, counterReservation::kDefaultRange, file.access);
        };
#ifdef MIREL_HELPER_PROGRAM
        return new mirelAgent(helperComponents(settings), settings.agent);
#else
        return new mirelAgent(processComponents(settings), settings.agent);
#endif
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
