#pragma once

#include <chrono>
#include <string>

namespace mirel::http {

// The Date header's form, "Sun, 06 Nov 1994 08:49:37 GMT", in GMT whatever the
// local zone.
std::string httpDate(std::chrono::system_clock::time_point when);

}  // namespace mirel::http
