#pragma once

#include <string>
#include <string_view>

namespace mirel {

// The network services whose device is active, joined by "$;^" in listing order.
//
// `interfaces` is the network tool's line of active interfaces: a 12-byte label
// ("interfaces: ") and the names; shorter than 13 bytes gives the empty text.
// `listing` is the service-order listing, each service as "(N) Name" followed on
// the next line by "(Hardware Port: ..., Device: dev)". A device counts as active
// when its name occurs anywhere in the interface names (a substring test); a
// service with an empty device is skipped. Pure; never fails on any input.
std::string activeServices(std::string_view interfaces, std::string_view listing);

}  // namespace mirel
