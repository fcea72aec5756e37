/*
 * Checks the two cloud client holders, each of which keeps its settings and builds a shipping
 * client through an optional factory. The kesto holder builds its client on start() from the
 * current settings and forwards uploads and login records to it. Without a client, it answers with
 * an error string, and a failed build leaves it with no client. The lumo holder installs its
 * client on init() even when the probe fails, and sends nothing before init. An empty string means
 * success throughout.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "mirel/agent/kesto_client_holder.h"
#include "mirel/agent/lumo_client_holder.h"

namespace mirel {
namespace {

// Keeps the text it was built from, the last upload as bucket|path|kind, and a count of login
// records, so a test can tell which client instance received each call.
class FakeKesto final : public kestoShippingClient {
public:
    explicit FakeKesto(std::string built) : builtWith(std::move(built)) {}
    std::string uploadFile(const kestoInfo& settings, const std::string& path,
                           const std::string& kind) override {
        // The bucket comes from the settings the holder passes in, not from the build text.
        lastUpload = settings.bucketName + "|" + path + "|" + kind;
        return {};
    }
    void recordLoginInfo(const kestoInfo&) override { ++records; }
    std::string builtWith;
    std::string lastUpload;
    int records = 0;
};

TEST(KestoHolder, WithoutFactoryReportsNoClient) {
    kestoClientHolder holder;
    holder.updateBasicInfo([](kestoInfo& info) { info.bucketName = "b"; });
    EXPECT_EQ(holder.basicInfo().bucketName, "b");
    // Without a factory, start() answers with a non-empty error and installs nothing.
    EXPECT_NE(holder.start(), "");
    EXPECT_FALSE(holder.hasClient());
    EXPECT_NE(holder.uploadFile("/tmp/agent.log", "sdk"), "");
    holder.recordLoginInfo();  // logs and returns
}

TEST(KestoHolder, EachStartReplacesTheClientWholeEvenWhenBuildingFails) {
    std::atomic<bool> fail{false};
    std::shared_ptr<FakeKesto> last;
    // The factory reads `fail` on every call: when it is set, it writes an error and returns null;
    // otherwise it builds a fresh client and remembers it in `last`.
    kestoClientHolder holder([&](const kestoInfo& info, std::string* error)
                                 -> std::shared_ptr<kestoShippingClient> {
        if (fail) {
            *error = "bad endpoint";
            return nullptr;
        }
        last = std::make_shared<FakeKesto>(info.endpoint + "/" + info.id);
        return last;
    });
    holder.updateBasicInfo([](kestoInfo& info) {
        info.endpoint = "kesto.example";
        info.id = "key1";
        info.bucketName = "bucket";
    });
    EXPECT_EQ(holder.start(), "");
    ASSERT_TRUE(holder.hasClient());
    // The client was built from the endpoint and id as they stood when start() ran.
    EXPECT_EQ(last->builtWith, "kesto.example/key1");
    EXPECT_EQ(holder.uploadFile("/tmp/app.log", "app"), "");
    EXPECT_EQ(last->lastUpload, "bucket|/tmp/app.log|app");
    holder.recordLoginInfo();
    EXPECT_EQ(last->records, 1);

    // Setters change the settings only; the client keeps what it was built with.
    holder.updateBasicInfo([](kestoInfo& info) { info.id = "key2"; });
    // Changing the id after start leaves the built client untouched until the next start().
    EXPECT_EQ(last->builtWith, "kesto.example/key1");

    fail = true;
    // start() returns the factory's error text as is, and the client built earlier is dropped
    // rather than kept.
    EXPECT_EQ(holder.start(), "bad endpoint");
    EXPECT_FALSE(holder.hasClient());
}

class FakeLumo final : public lumoShippingClient {
public:
    std::string probeResult;
    std::string putResult;
    int puts = 0;
    std::string probe(const lumoInfo&) override { return probeResult; }
    std::string putLogs(const lumoInfo&, const std::map<std::string, std::string>&,
                        const std::string&) override {
        ++puts;
        return putResult;
    }
};

TEST(LumoHolder, ClientStaysInstalledWhenTheProbeFails) {
    auto client = std::make_shared<FakeLumo>();
    client->probeResult = "log store not found";
    // The factory hands back the same shared client each time, so the test can inspect it after
    // init.
    lumoClientHolder holder([&](const lumoInfo&, std::string*) { return client; });
    holder.lumoLog({{"a", "b"}}, "tunnelQuality");  // not ready yet: nothing sent
    EXPECT_EQ(client->puts, 0);
    lumoInfo info;
    info.projectName = "proj";
    info.accessId = "id";
    // init() returns the probe's error, yet the client is installed and the settings are stored.
    EXPECT_EQ(holder.init(info), "log store not found");
    EXPECT_TRUE(holder.hasClient());
    EXPECT_EQ(holder.info().projectName, "proj");
    holder.lumoLog({{"a", "b"}}, "tunnelQuality");
    client->putResult = "timeout";
    holder.lumoLog({{"a", "b"}}, "tunnelQuality");
    // A put that answers "timeout" does not stop the next one; both entries reach the client.
    EXPECT_EQ(client->puts, 2);
}

TEST(LumoHolder, WithoutFactoryInitFailsAndLoggingIsSkipped) {
    lumoClientHolder holder;
    // With default settings and no factory, init() fails and no client exists, so the later log
    // call is skipped.
    EXPECT_NE(holder.init({}), "");
    EXPECT_FALSE(holder.hasClient());
    holder.lumoLog({}, "tunnelQuality");
}

}  // namespace
}  // namespace mirel
