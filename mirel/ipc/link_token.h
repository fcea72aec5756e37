#pragma once

#include <string>
#include <string_view>

namespace mirel {

// A fresh random link token: 32 bytes from the OpenSSL generator as 64
// lower-case hex characters. The desktop program's agent makes one with each
// successful LoadVPN; only a helper started with that reply knows it.
// Empty if the generator fails (then no helper can join).
std::string newLinkToken();

// Compares a presented token with the expected one in constant time.
// An empty expected token matches nothing.
bool linkTokenMatches(std::string_view expected, std::string_view presented);

}  // namespace mirel
