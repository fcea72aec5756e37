#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mirel/model/fsm.h"

namespace mirel {

inline constexpr std::string_view kOuterInitialState = "OuterState(UnInit)";

// The outer (API-level) machine's table: 7 rows, from "OuterState(UnInit)" to
// "OuterState(Broken)", transitions in their fixed order.
const std::vector<fsmTransition>& outerTransitions();

// The code that refuses `event` in `state` (an event without a transition there):
// 151-160 naming the missing or finished step, 170 in Broken, 55 for an unknown state.
std::int64_t outerRefusalCode(std::string_view state, std::string_view event);

}  // namespace mirel
