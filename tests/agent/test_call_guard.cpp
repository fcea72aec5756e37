/*
 * Checks apiCallGuard, which admits one API call at a time. setRunningApi returns a claim that is
 * either admitted and holds the slot, or carries a refusal reply whose code depends on the call
 * already running. Logout may overtake a running Login, LoadVPN or ModifyPassword. cleanRunningApi
 * frees the slot only when the claim passed in still owns it, so late or refused releases change
 * nothing. runGuarded wraps one call in this claim-and-release cycle and logs its reply on a
 * single line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent_fakes.h"
#include "mirel/agent/call_guard.h"
#include "mirel/model/api_response.h"
#include "tests/support/log_capture.h"

namespace mirel {
namespace {

using testing::codeOf;

struct admission {
    const char* running;
    const char* caller;
    // The refusal field holds the expected refusal code, or 0 when the second call should be
    // admitted.
    std::int64_t refusal;  // 0: admitted
};

TEST(CallGuard, AdmissionTable) {
    const admission cases[] = {
        {"Login", "LoadVPN", 161},
        {"Logout", "Login", 162},
        {"Logout", "Logout", 162},
        {"StartVPN", "StopVPN", 163},
        {"StopVPN", "StartVPN", 164},
        {"LoadVPN", "Login", 165},
        {"SetStoreDir", "Login", 166},
        {"SetConfigFilePath", "SetStoreDir", 166},
        {"SetTimeout", "Login", 167},
        {"ModifyPassword", "LoadVPN", 168},
        {"SetRegionPreference", "Login", 55},
        {"Login", "Logout", 0},
        {"LoadVPN", "Logout", 0},
        {"ModifyPassword", "Logout", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " then " + c.caller);
        // Each row gets a fresh guard. An admitted caller replaces the running name in the slot,
        // and a refused one leaves the slot as it was.
        apiCallGuard guard;
        ASSERT_TRUE(guard.setRunningApi(c.running).admitted());
        const auto second = guard.setRunningApi(c.caller);
        if (c.refusal == 0) {
            EXPECT_TRUE(second.admitted());
            EXPECT_EQ(guard.runningApi(), c.caller);
        } else {
            EXPECT_EQ(codeOf(second.refusal), c.refusal);
            EXPECT_EQ(guard.runningApi(), c.running);
        }
    }
}

TEST(CallGuard, SetConfigFilePathRefusalNamesTheStoreDirectoryCall) {
    apiCallGuard guard;
    ASSERT_TRUE(guard.setRunningApi("SetConfigFilePath").admitted());
    EXPECT_NE(
        guard.setRunningApi("Login").refusal.find("API(SetStoreDIr) is Running, Try Again Later"),
        std::string::npos);
}

TEST(CallGuard, OvertakenCallLeavesLogoutInPlaceAndLogoutEmptiesTheSlot) {
    apiCallGuard guard;
    const auto login = guard.setRunningApi("Login");
    const auto logout = guard.setRunningApi("Logout");
    ASSERT_TRUE(logout.admitted());
    // The overtaken login's claim no longer owns the slot, so releasing it keeps Logout in place
    // and newcomers are still refused with 162.
    guard.cleanRunningApi(login);  // the overtaken login ends first
    EXPECT_TRUE(guard.compareRunningApi("Logout"));
    EXPECT_EQ(codeOf(guard.setRunningApi("LoadVPN").refusal), 162);
    guard.cleanRunningApi(logout);
    EXPECT_TRUE(guard.compareRunningApi("Empty"));
}

TEST(CallGuard, LateReleaseNeverFreesALaterCallsSlot) {
    apiCallGuard guard;
    const auto first = guard.setRunningApi("Login");
    const auto logout = guard.setRunningApi("Logout");
    guard.cleanRunningApi(logout);
    // A new call of the same name is admitted before the overtaken one ends.
    const auto second = guard.setRunningApi("Login");
    ASSERT_TRUE(second.admitted());
    // Ownership follows the claim, not the name. The first Login's late release leaves the second
    // Login's slot alone, and LoadVPN is still refused with 161.
    guard.cleanRunningApi(first);
    EXPECT_TRUE(guard.compareRunningApi("Login"));
    EXPECT_EQ(codeOf(guard.setRunningApi("LoadVPN").refusal), 161);
    guard.cleanRunningApi(second);
    EXPECT_TRUE(guard.compareRunningApi("Empty"));
}

TEST(CallGuard, RefusedClaimReleasesNothing) {
    apiCallGuard guard;
    const auto running = guard.setRunningApi("StartVPN");
    const auto refused = guard.setRunningApi("StopVPN");
    // Releasing a refused claim frees nothing, because that claim never owned the slot.
    guard.cleanRunningApi(refused);
    EXPECT_TRUE(guard.compareRunningApi("StartVPN"));
    guard.cleanRunningApi(running);
    EXPECT_TRUE(guard.compareRunningApi("Empty"));
}

}  // namespace
}  // namespace mirel

namespace mirel {
namespace {

TEST(CallGuard, AdmitsOneCallAtATimeUnderContention) {
    apiCallGuard guard;
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> callers;
    // Six threads alternate between the two names, with 300 claims each. The inside counter tracks
    // how many admitted claims hold the slot at once.
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            const std::string name = t % 2 ? "Login" : "StopVPN";
            for (int k = 0; k < 300; ++k) {
                const auto claim = guard.setRunningApi(name);
                if (!claim.admitted())
                    continue;
                ++admitted;
                const int now = ++inside;
                int seen = worst.load();
                // Raises worst to now only if now is larger. A failed compare-exchange reloads
                // seen, so the loop stops once worst is at least now.
                while (now > seen && !worst.compare_exchange_weak(seen, now)) {
                }
                --inside;
                guard.cleanRunningApi(claim);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    // A peak of 1 means no two admitted claims overlapped, and the final Empty shows every release
    // freed its own slot.
    EXPECT_EQ(worst.load(), 1);
    EXPECT_GT(admitted.load(), 0);
    EXPECT_TRUE(guard.compareRunningApi("Empty"));
}

// The reply is written with a four-blank indent; its log line is one line all
// the same: only the line breaks and their indentation go.
TEST(CallGuard, TheEndingLineHoldsTheWholeReplyOnOneLine) {
    testing::LogCapture log;
    apiCallGuard guard;
    apiExtraInfo extra;
    extra.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    const std::string reply = generateApiResponseByCodeWithExtraInfo(200, extra);
    ASSERT_NE(reply.find("\n    "), std::string::npos) << "an indented reply";
    // runGuarded returns the wrapped function's reply unchanged; only the logged copy is
    // flattened.
    EXPECT_EQ(runGuarded(guard, "LoadVPN", true, true, [&reply] { return reply; }), reply);
    const std::string text = log.text();
    const auto start = text.find("API: LoadVPN is ending, return ");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string line = text.substr(start, text.find('\n', start) - start);
    // The logged reply keeps a space after each colon and comma, but its line breaks and
    // indentation are removed.
    EXPECT_EQ(line.substr(line.find('{')),
              R"({"code": 200, "message": "Success", "extra": {"routeEntries": ["10.0.0.0/8"]}})")
        << text;
}

}  // namespace
}  // namespace mirel
