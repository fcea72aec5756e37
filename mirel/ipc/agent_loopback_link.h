#pragma once

#include <memory>

#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/loopback_settings.h"
#include "mirel/model/loopback_host.h"
#include "mirel/model/loopback_link.h"

namespace mirel {

// The loopback link of a real agent: the desktop program's end (mainAppLink)
// and the tunnel helper's end (extensionAppLink) behind the agent's
// loopbackLink, with what arrives handed straight to `host`. Which end is used
// follows from the store directory (listen or connect); the other stays idle.
//
// What arrives at the desktop end: outer events fired on the agent's outer
// machine, tunnel statistics queued for the quality reporter, process statuses
// queued as notification 6, failed servers added to the excluded servers. At the
// helper's end: tunnel parameters through loopbackHost::takeTunnelInfo. Queueing
// waits while a queue is full, but gives up when the link is destroyed.
//
// Built by the agent's component factory; `host` must outlive the link (the
// agent destroys its components first). `onWatchdog` ends the helper's process
// when the heartbeats stop (default: _exit). Thread-safe.
std::unique_ptr<loopbackLink> makeAgentLoopbackLink(loopbackHost& host, loopbackSettings settings,
                                                    extensionAppLink::exitHook onWatchdog = {});

}  // namespace mirel
