#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Tests that need root (namespaces, tun, netlink changes). Outside CI they are
// skipped when not root; under CI=true they fail instead of passing unrun.
#define MIREL_REQUIRE_ROOT()                                       \
    do {                                                           \
        if (::geteuid() != 0) {                                    \
            const char* ci_ = std::getenv("CI");                   \
            if (ci_ && std::string(ci_) == "true")                 \
                FAIL() << "this test needs root (CI=true)";        \
            GTEST_SKIP() << "needs root (namespaces, tun, links)"; \
        }                                                          \
    } while (0)
