/*
 * Checks activeServices. It takes an interface line and a network-service listing, and returns the
 * names of the services whose device appears in that line, joined by "$;^" in listing order.
 * Malformed or binary listings must still give a result instead of failing.
 */
#include <gtest/gtest.h>

#include "mirel/agent/active_device.h"

namespace mirel {
namespace {

const char* kListing =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
    "(2) USB LAN\n(Hardware Port: USB 10/100/1000 LAN, Device: en1)\n\n"
    "(3) Bluetooth PAN\n(Hardware Port: Bluetooth PAN, Device: )\n\n"
    "(4) Thunderbolt Bridge\n(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n";

// A device matches when it is a substring of the interface line, so en10 matches en1's service.
// The Bluetooth entry's empty device is never reported. Results follow the listing order, not the
// order of the interface line.
TEST(ActiveDevice, Cases) {
    struct {
        const char* interfaces;
        const char* result;
    } cases[] = {
        {"interfaces: ", ""},   // 12 bytes: nothing
        {"interfaces:  ", ""},  // 13 bytes, no device named
        {"interfaces: en0", "Wi-Fi"},
        {"interfaces: en10", "USB LAN"},  // en1 is a substring of en10 (not en0)
        {"interfaces: en0, en1", "Wi-Fi$;^USB LAN"},
        {"interfaces: bridge0, en0", "Wi-Fi$;^Thunderbolt Bridge"},  // listing order
        {"interfaces: utun3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activeServices(c.interfaces, kListing), c.result) << c.interfaces;
}

// Both fields are taken greedily. The name runs to the end of its line. The device starts after
// the line's last ", Device: " and runs to its last ")", which gives en5)x here.
TEST(ActiveDevice, GreedyGroupsFollowTheLastSeparatorOfTheLine) {
    EXPECT_EQ(activeServices("interfaces: en5)x",
                             "(7) Odd (name)\n(Hardware Port: A, Device: B, Device: en5)x)\n"),
              "Odd (name)");
}

TEST(ActiveDevice, MalformedListingsNeverFail) {
    const char* listings[] = {
        "",
        "(",
        "(1)",
        "(1) ",
        "(1) Wi-Fi",
        "(1) Wi-Fi\n",
        "(1) Wi-Fi\n(Hardware Port: ",
        "(1) Wi-Fi\n(Hardware Port: x, Device: en0",
        "(x) Wi-Fi\n(Hardware Port: x, Device: en0)",
        "((((((((((\n\n\n))))",
        "(1) A\n(Hardware Port: , Device: )",
    };
    for (const char* listing : listings)
        EXPECT_EQ(activeServices("interfaces: en0", listing), "") << listing;
    using namespace std::string_literals;
    // The std::string literal suffix keeps the embedded NUL in the data, and the service name
    // comes back with that NUL intact.
    const std::string binary = "(1) A\0B\n(Hardware Port: p, Device: en0)"s;
    EXPECT_EQ(activeServices("interfaces: en0", binary), "A\0B"s);
}

}  // namespace
}  // namespace mirel
