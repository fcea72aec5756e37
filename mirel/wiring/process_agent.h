#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mirel/agent/agent.h"
#include "mirel/tunnel/counter_reservation.h"
#include "mirel/tunnel/device_types.h"

namespace mirel {

// The process-wide agent (`agentInstance`). Created by the core's start-up when
// the library is loaded, before any exported operation, from processComponents()
// (process_wiring.h), and never destroyed: the process's exit runs its shutdown.
mirelAgent& processAgent();

// Runs `beforeExit` on the loopback link's watchdog task when the helper ends
// because the desktop program's heartbeats stopped. Without a hook the process
// exits with status 1 at once; with one the program ends the process itself
// (the watchdog task returns after the hook). Replaces an earlier hook; an
// empty function removes it. Thread-safe.
void setWatchdogExitHook(std::function<void()> beforeExit);

// Runs `onDown` when the running tunnel device closed by itself (see
// tunnelStartSettings::onDeviceClosed), with why. Replaces an earlier hook. Thread-safe.
void setTunnelDownHook(std::function<void(deviceCloseCause)> onDown);

// Keeps the sealing counters' floor of every later tunnel start in `path`,
// with `access` held around each access to it (counterReservation), instead of
// beside the store directory's log. Replaces an earlier one. Thread-safe.
void setCounterFloorFile(std::string path, counterReservation::fileAccess access);

// The process's start-up steps that other modules contribute (process_wiring.cpp).
// Before the agent: the ICMP pinger's protocol maps.
void processStartupBeforeAgent();
// After the agent and the result-code table: the data plane's process settings.
void processStartupAfterAgent();

}  // namespace mirel
