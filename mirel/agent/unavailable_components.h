#pragma once

#include <memory>

#include "mirel/agent/controller_link.h"
#include "mirel/agent/loopback_link.h"
#include "mirel/agent/store_directory.h"
#include "mirel/agent/tunnel_data_plane.h"

namespace mirel {

class mirelAgent;

// Stand-ins for components a build does not include. Each one reports that the
// service is not available (a log line and a failure code or error text) and
// never claims success for work it does not do.

// Login ends with 50 (cannot connect); requests fail; a failure event hands its
// code to a waiting call.
std::unique_ptr<controllerLink> makeUnavailableController(mirelAgent& agent);
// Both store-directory actions answer 55.
std::unique_ptr<storeDirectory> makeUnavailableStore(mirelAgent& agent);
// Frames are dropped with a log line.
std::unique_ptr<loopbackLink> makeUnavailableLoopback(mirelAgent& agent);
// A tunnel start answers 55; nothing ever runs.
std::unique_ptr<tunnelDataPlane> makeUnavailableDataPlane(mirelAgent& agent);

}  // namespace mirel
