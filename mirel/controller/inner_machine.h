#pragma once

#include <string_view>
#include <vector>

#include "mirel/model/fsm.h"

namespace mirel {

inline constexpr std::string_view kInnerInitialState = "InnerState(UnInit)";

// The inner (controller-connection) machine's table: 13 rows from
// "InnerState(UnInit)" to "InnerState(RouteConfig)", transitions in their fixed
// order. The actions are run by the controller link (agent_controller_link.h).
const std::vector<fsmTransition>& innerTransitions();

}  // namespace mirel
