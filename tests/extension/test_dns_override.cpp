// The helper's DNS override: what it replaces is on disk (owner-only) before
// anything changes, a repeated override keeps the originals, restores put them
// back and drop them, and hostile requests change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "extension/dns_override.h"
#include "extension/installed_state.h"
#include "extension/state_origin.h"
#include "platform/dns/dns_backend.h"
#include "platform/fake/fake_tunnel_control.h"
#include "tests/support/root.h"

namespace mirel::extension {
namespace {

// A fake backend that checks, at every write, that the snapshot already holds
// the service it changes.
class WatchedBackend : public platform::SystemDnsBackend {
  public:
    explicit WatchedBackend(std::string snapshot) : snapshot_(std::move(snapshot)) {}
    std::string name() const override { return "fake"; }
    std::vector<std::string> activeServices() override { return fake.activeServices(); }
    std::string readServers(const std::string& s, std::vector<std::string>& out) override {
        return fake.readServers(s, out);
    }
    std::string writeServers(const std::string& s, const std::vector<std::string>& v) override {
        std::ifstream in(snapshot_);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        keptBeforeWrite = keptBeforeWrite && text.find("\"" + s + "\"") != std::string::npos;
        snapshotsAtWrite.push_back(text);
        if (halfWrites) {
            fake.servers[s] = v;
            return "half done";
        }
        return fake.writeServers(s, v);
    }
    std::string captureState(const std::string& s, std::string& state) override {
        return fake.captureState(s, state);
    }
    std::string restoreState(const std::string& s, const std::string& state) override {
        return fake.restoreState(s, unnoted(state));
    }
    // What a write left is marked "noted:" in front of the captured state.
    std::string prepareWrite(const std::string&, std::string& state) override {
        state = unnoted(state);
        return {};
    }
    std::string noteWritten(const std::string&, std::string& state) override {
        if (failingNotes)
            return "cannot read back";
        state = "noted:" + unnoted(state);
        return {};
    }
    static std::string unnoted(const std::string& state) {
        return state.rfind("noted:", 0) == 0 ? state.substr(6) : state;
    }
    std::string snapshotText() const {
        std::ifstream in(snapshot_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    platform::FakeDnsBackend fake;
    bool keptBeforeWrite = true;
    bool halfWrites = false;  // a write changes the servers, then reports a failure
    bool failingNotes = false;
    std::vector<std::string> snapshotsAtWrite;

  private:
    std::string snapshot_;
};

class DnsOverrideTest : public ::testing::Test {
  protected:
    void SetUp() override {
        top_ = ::testing::TempDir() + "dns_override_XXXXXX";
        ASSERT_TRUE(::mkdtemp(top_.data()));
        dir_ = top_ + "/state";
        backend_ = std::make_unique<WatchedBackend>(dir_ + "/dns-snapshot.json");
        backend_->fake.active = {"eth0", "wlan0"};
        backend_->fake.servers = {{"eth0", {"192.0.2.1"}}, {"wlan0", {}}};
    }
    void TearDown() override {
        if (!top_.empty())
            std::filesystem::remove_all(top_);
    }
    dnsOverride make() {
        return dnsOverride(*backend_, dir_, [this](std::string_view text, bool error) {
            log_.push_back((error ? "E " : "I ") + std::string(text));
        });
    }
    std::string answer(dnsOverride& dns, const std::string& line) {
        return dns.handleLine(line).value_or("(not a DNS line)");
    }
    // An override of eth0 whose snapshot then says it was kept in the
    // namespace `ns`; the snapshot's text.
    std::string overriddenAndKeptIn(dnsOverride& dns, const nlohmann::json& ns) {
        EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns ok");
        nlohmann::json doc;
        std::ifstream(dns.snapshotPath()) >> doc;
        EXPECT_EQ(doc.at("namespace").at("inode").get<std::uint64_t>(),
                  thisNetworkNamespace().inode);
        doc["namespace"] = ns;
        const std::string kept = doc.dump(4);
        std::ofstream(dns.snapshotPath(), std::ios::trunc) << kept;
        return kept;
    }

    std::string top_, dir_;
    std::unique_ptr<WatchedBackend> backend_;
    std::vector<std::string> log_;
};

TEST_F(DnsOverrideTest, KeepsOriginalsBeforeChangingAndRestoresThemOnce) {
    auto dns = make();
    EXPECT_EQ(answer(dns, "dns services"), "dns services eth0 wlan0");
    EXPECT_EQ(answer(dns, "dns get eth0"), "dns servers 192.0.2.1");
    EXPECT_EQ(answer(dns, "dns get wlan0"), "dns servers");
    EXPECT_FALSE(dns.active());

    EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53 192.0.2.1"), "dns ok");
    EXPECT_EQ(answer(dns, "dns set wlan0 10.8.0.53"), "dns ok");
    EXPECT_TRUE(backend_->keptBeforeWrite);
    EXPECT_TRUE(dns.active());
    struct stat info {};
    ASSERT_EQ(::stat(dns.snapshotPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second override (a tunnel that reasserts) must not take the override
    // for the original.
    EXPECT_EQ(answer(dns, "dns set eth0 10.9.0.53"), "dns ok");
    EXPECT_EQ(answer(dns, "dns restore eth0"), "dns ok");
    EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(answer(dns, "dns restore eth0"), "dns ok");  // nothing kept any more: no write
    EXPECT_EQ(
        std::count(backend_->fake.calls.begin(), backend_->fake.calls.end(), "set eth0 192.0.2.1"),
        1);

    // What a killed helper left is put back by the next one (restore-only mode).
    auto next = make();
    EXPECT_TRUE(next.active());
    EXPECT_EQ(next.restoreAll(), "");
    EXPECT_TRUE(backend_->fake.servers["wlan0"].empty());
    EXPECT_FALSE(next.active());
    EXPECT_NE(::access(next.snapshotPath().c_str(), F_OK), 0);  // dropped after the restore
}

// Each write's result is noted in the snapshot after it, and forgotten on
// disk before the next write, so a helper killed during a write leaves a state
// whose restore puts back whatever differs. A note that fails leaves the write
// in force and says so.
TEST_F(DnsOverrideTest, WhatAWriteLeftIsNotedAfterItAndForgottenBeforeTheNext) {
    const auto hex = [](const std::string& text) {
        std::string out;
        char digits[3];
        for (const unsigned char c : text) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            out += digits;
        }
        return "\"" + out + "\"";
    };
    const std::string captured = hex("192.0.2.1"), noted = hex("noted:192.0.2.1");
    auto dns = make();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns ok");
        ASSERT_EQ(backend_->snapshotsAtWrite.size(), std::size_t(round + 1));
        EXPECT_NE(backend_->snapshotsAtWrite.back().find(captured), std::string::npos)
            << backend_->snapshotsAtWrite.back();
        EXPECT_NE(backend_->snapshotText().find(noted), std::string::npos)
            << backend_->snapshotText();
    }
    backend_->failingNotes = true;
    EXPECT_EQ(answer(dns, "dns set eth0 10.9.0.53"), "dns ok");
    EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"10.9.0.53"});
    EXPECT_NE(backend_->snapshotText().find(captured), std::string::npos);
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "E DNS: eth0: cannot note what was set -- cannot read back"),
              log_.end());
    EXPECT_EQ(answer(dns, "dns restore eth0"), "dns ok");
    EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
}

TEST_F(DnsOverrideTest, HostileAndUnknownRequestsChangeNothing) {
    auto dns = make();
    const std::string marker = dir_ + "/../x";
    const std::vector<std::string> refused = {
        "dns set $(touch " + marker + ") 1.1.1.1",
        "dns set eth0 1.1.1.1;touch " + marker,
        "dns set eth9 1.1.1.1",  // no such active service
        "dns get eth9",
        "dns set eth0 resolver.example",
        "dns frobnicate",
    };
    for (const auto& line : refused)
        EXPECT_EQ(answer(dns, line).rfind("dns failed ", 0), 0u) << line;
    EXPECT_EQ(answer(dns, "stop"), "(not a DNS line)");
    // A malformed line's log line goes to a caller that bounds how many it logs.
    const auto logged = log_.size();
    std::string refusal;
    EXPECT_EQ(dns.handleLine("dns frobnicate now", &refusal),
              std::optional<std::string>("dns failed unknown DNS request frobnicate"));
    EXPECT_EQ(refusal, "DNS: refused request -- unknown DNS request frobnicate");
    EXPECT_EQ(log_.size(), logged);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    EXPECT_FALSE(dns.active());
    for (const auto& call : backend_->fake.calls) EXPECT_NE(call.rfind("set ", 0), 0u) << call;
}

TEST_F(DnsOverrideTest, AFailedFirstChangeLeavesNothingToRestore) {
    auto dns = make();
    const std::vector<std::string> original{"192.0.2.1"};
    // Refused outright: nothing changed, nothing kept, so no later restore fails on it.
    backend_->fake.failingWrites = {"eth0"};
    EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns failed refused by the fake");
    EXPECT_FALSE(dns.active());
    EXPECT_EQ(dns.restoreAll(), "");
    backend_->fake.failingWrites.clear();

    // Failed half way: undone at once.
    backend_->halfWrites = true;
    EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns failed half done");
    EXPECT_EQ(backend_->fake.servers["eth0"], original);
    EXPECT_FALSE(dns.active());
    backend_->halfWrites = false;

    // A failed reassertion keeps the original of the override in force.
    EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns ok");
    backend_->fake.failingWrites = {"eth0"};
    EXPECT_EQ(answer(dns, "dns set eth0 10.9.0.53"), "dns failed refused by the fake");
    EXPECT_TRUE(dns.active());
    backend_->fake.failingWrites.clear();
    EXPECT_EQ(dns.restoreAll(), "");
    EXPECT_EQ(backend_->fake.servers["eth0"], original);
    EXPECT_FALSE(dns.active());
}

// What another backend kept (systemd-resolved, stopped for now) stays kept and
// is said to wait, while this backend's services are changed and put back.
TEST_F(DnsOverrideTest, AnotherBackendsKeptStateWaitsForIt) {
    auto dns = make();
    ASSERT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns ok");  // makes the folder
    ASSERT_EQ(dns.restoreAll(), "");
    for (const std::string kept :
         {R"({"backends": {"systemd-resolved": {"tun0": "7b7d"}}})",
          R"({"backend": "systemd-resolved", "services": {"tun0": "7b7d"}})"}) {
        SCOPED_TRACE(kept);
        std::ofstream(dns.snapshotPath()) << kept;
        EXPECT_EQ(answer(dns, "dns set eth0 10.8.0.53"), "dns ok");
        EXPECT_EQ(dns.restoreAll(),
                  "what systemd-resolved had stays kept until it serves this system again");
        EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
        std::ifstream in(dns.snapshotPath());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("\"tun0\": \"7b7d\""), std::string::npos) << text;
        EXPECT_EQ(text.find("eth0"), std::string::npos) << text;
    }
}

// Helpers of two users replace the same settings one after the other (the
// second keeps the first one's servers as what was there) and are killed:
// whatever order the snapshots are listed in, they go back newest first and
// the machine's own servers are what remains.
TEST_F(DnsOverrideTest, SnapshotsOfSeveralHelpersGoBackNewestFirst) {
    const std::vector<std::string> original = backend_->fake.servers["eth0"];
    for (const bool lowerUidFirst : {true, false}) {
        SCOPED_TRACE(lowerUidFirst ? "the lower uid kept first" : "the higher uid kept first");
        const dnsOverride::location lower{dir_, "dns-snapshot.1000.1.json"},
            higher{dir_, "dns-snapshot.2000.1.json"};
        const auto quiet = [](std::string_view, bool) {};
        {
            dnsOverride first(*backend_, lowerUidFirst ? lower : higher, quiet);
            ASSERT_EQ(answer(first, "dns set eth0 10.8.0.53"), "dns ok");
        }
        {
            dnsOverride second(*backend_, lowerUidFirst ? higher : lower, quiet);
            ASSERT_EQ(answer(second, "dns set eth0 10.9.0.53"), "dns ok");
        }
        EXPECT_EQ(restoreNewestFirst(*backend_, {lower, higher}, quiet), "");
        EXPECT_EQ(backend_->fake.servers["eth0"], original);
        EXPECT_FALSE(dnsOverride(*backend_, lower, quiet).active());
        EXPECT_FALSE(dnsOverride(*backend_, higher, quiet).active());
    }
}

// A snapshot that says it was kept in another network namespace, which may
// still be there, is neither put back nor used for a new override nor
// changed: every request on it fails and says why.
TEST_F(DnsOverrideTest, ASnapshotOfAnotherNamespaceStaysKept) {
    const networkNamespaceIdentity here = thisNetworkNamespace();
    ASSERT_NE(here.inode, 0u);
    const std::string why = "it was kept in another network namespace";
    auto dns = make();
    const std::string kept = overriddenAndKeptIn(dns, {{"bootId", here.bootId},
                                                       {"inode", here.inode + 1},
                                                       {"cookie", here.cookie},
                                                       {"initial", false}});

    EXPECT_NE(dns.restoreAll().find(dns.snapshotPath() + " stays kept: " + why), std::string::npos)
        << dns.restoreAll();
    EXPECT_NE(answer(dns, "dns restore eth0").find(why), std::string::npos);
    EXPECT_NE(answer(dns, "dns set wlan0 10.8.0.53").find(why), std::string::npos);
    EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"10.8.0.53"});
    EXPECT_TRUE(backend_->fake.servers["wlan0"].empty());
    std::ifstream in(dns.snapshotPath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kept);
}

// A snapshot of a namespace known to be gone (its number now this one's, or
// not the host's and kept before a restart) holds settings that went with it:
// the first request that meets it moves it aside, says so once, and goes on
// as if nothing were kept; nothing of it is written here. A second one is
// moved beside the first.
TEST_F(DnsOverrideTest, ASnapshotOfAGoneNamespaceIsMovedAsideOnce) {
    const networkNamespaceIdentity here = thisNetworkNamespace();
    ASSERT_NE(here.inode, 0u);
    struct gone {
        const char* what;
        nlohmann::json ns;
        const char* why;
        const char* request;
    };
    int round = 0;
    for (const auto& [what, ns, why, request] :
         std::vector<gone>{{"a gone namespace with this one's number",
                            {{"bootId", here.bootId},
                             {"inode", here.inode},
                             {"cookie", here.cookie + 1},
                             {"initial", false}},
                            "its network namespace is gone (this one has its number)",
                            "dns set wlan0 10.8.0.54"},
                           {"before a restart, not the host's",
                            {{"bootId", "an-earlier-boot"},
                             {"inode", here.inode},
                             {"cookie", here.cookie},
                             {"initial", false}},
                            "its network namespace went with a restart of the system",
                            "dns restore eth0"},
                           {"before a restart, not the host's, met by a restore of all",
                            {{"bootId", "an-earlier-boot"},
                             {"inode", here.inode + 1},
                             {"cookie", here.cookie},
                             {"initial", false}},
                            "its network namespace went with a restart of the system",
                            ""}}) {
        SCOPED_TRACE(what);
        ++round;
        auto dns = make();
        const std::string kept = overriddenAndKeptIn(dns, ns);
        log_.clear();

        if (*request)
            EXPECT_EQ(answer(dns, request), "dns ok");
        else
            EXPECT_EQ(dns.restoreAll(), "");
        const std::string aside =
            dns.snapshotPath() + ".gone" + (round == 1 ? "" : "." + std::to_string(round));
        ASSERT_EQ(log_.size() >= 1, true);
        EXPECT_EQ(log_.front(), "E DNS: " + dns.snapshotPath() + " moved to " + aside + ": " + why +
                                    ", and what it kept went with it");
        std::ifstream in(aside);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kept);
        // What the gone namespace had is never written here.
        EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"10.8.0.53"});
        EXPECT_EQ(dns.restoreAll(), "");
        EXPECT_FALSE(dns.active());
        EXPECT_TRUE(backend_->fake.servers["wlan0"].empty());
        EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                                [](const std::string& line) {
                                    return line.find(" moved to ") != std::string::npos;
                                }),
                  1);
        backend_->fake.servers["eth0"] = {"192.0.2.1"};
    }
}

// What tells a namespace apart, and that pid 1's (the host's) is taken as the
// same after a restart, whose snapshot a power cut left.
TEST(StateOrigin, ANamespaceIsTheSameOnlyWhereNothingElseCouldBeIt) {
    using Kind = keptNamespace::Kind;
    const networkNamespaceIdentity kept{"boot-a", 4026532200, 8193, false};
    const networkNamespaceIdentity host{"boot-a", 4026531833, 3, true};
    struct judged {
        const char* what;
        networkNamespaceIdentity kept, now;
        Kind kind;
    };
    for (const auto& [what, then, now, kind] : std::vector<judged>{
             {"the same namespace", kept, kept, Kind::This},
             {"another namespace", kept, {"boot-a", 4026532201, 8194, false}, Kind::Another},
             {"a new one with the gone one's number",
              kept,
              {"boot-a", 4026532200, 12289, false},
              Kind::Gone},
             {"the same number after a restart",
              kept,
              {"boot-b", 4026532200, 8193, false},
              Kind::Gone},
             {"not the host's, judged in the host after a restart",
              kept,
              {"boot-b", 4026531833, 3, true},
              Kind::Gone},
             {"the host's after a restart", host, {"boot-b", 4026531833, 3, true}, Kind::This},
             {"the host's, now in another namespace",
              host,
              {"boot-b", 4026531833, 3, false},
              Kind::Another},
             {"no cookie on this kernel, the same number",
              {"boot-a", 4026532200, 0, false},
              {"boot-a", 4026532200, 0, false},
              Kind::This},
             {"an earlier helper's, in the host's", {}, host, Kind::This},
             {"an earlier helper's, elsewhere", {}, kept, Kind::Another}}) {
        SCOPED_TRACE(what);
        const auto judged = judgeKeptNamespace(then, now);
        EXPECT_EQ(judged.kind, kind) << judged.why;
        EXPECT_EQ(judged.why.empty(), kind == Kind::This) << judged.why;
    }
    EXPECT_EQ(thisNetworkNamespace().inode, std::stoull(networkNamespaceId()));
}

// Within this boot the time since it began orders snapshots (the wall clock
// may be set back); this boot's come after an earlier boot's; earlier boots'
// and an earlier helper's (no boot recorded) go by the wall clock.
TEST(StateOrigin, KeptMomentsOrderAcrossRestarts) {
    struct ordered {
        const char* what;
        keptMoment later, earlier;
    };
    for (const auto& [what, later, earlier] : std::vector<ordered>{
             {"one boot, the clock set back", {"now", 200, 1000}, {"now", 100, 5000}},
             {"this boot after an earlier one", {"now", 1, 1000}, {"then", 900, 5000}},
             {"two earlier boots", {"then", 1, 5000}, {"before", 900, 1000}},
             {"one earlier boot", {"then", 1, 5000}, {"then", 900, 1000}},
             {"an earlier helper's", {"", 0, 5000}, {"", 0, 1000}}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(keptAfter(later, earlier, "now"));
        EXPECT_FALSE(keptAfter(earlier, later, "now"));
    }
}

// Without systemd-resolved the file gets only the pushed servers another host
// answers at; each one left out is named in the helper's log, as resolved and
// the desktop program leave it out.
TEST_F(DnsOverrideTest, TheResolverFileLeavesOutWhatNoOtherHostAnswersAt) {
    const std::string path = top_ + "/resolv.conf";
    std::ofstream(path) << "nameserver 192.0.2.1\noptions edns0\n";
    auto file = platform::createResolvConfBackend(path);
    dnsOverride dns(*file, dir_, [this](std::string_view text, bool error) {
        log_.push_back((error ? "E " : "I ") + std::string(text));
    });
    EXPECT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53 0.0.0.0 127.0.0.1 224.0.0.1 ::1 "
                             "::ffff:127.0.0.1 fd00::53"),
              std::optional<std::string>("dns ok"));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "nameserver 10.8.0.53\nnameserver fd00::53\noptions edns0\n");
    for (const char* refused : {"0.0.0.0", "127.0.0.1", "224.0.0.1", "::1", "::ffff:127.0.0.1"})
        EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                                [&](const std::string& line) {
                                    return line.rfind("E DNS: left out " + std::string(refused) +
                                                          " for resolv.conf -- ",
                                                      0) == 0;
                                }),
                  1)
            << refused;
    EXPECT_EQ(
        dns.handleLine("dns set resolv.conf 127.0.0.53"),
        std::optional<std::string>("dns failed none of the DNS servers can serve resolv.conf"));
    EXPECT_EQ(dns.restoreAll(), "");
    std::ifstream back(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}),
              "nameserver 192.0.2.1\noptions edns0\n");
}

// The restore says which happened: the resolver file put back, or another
// program's file, written after the override, left in place.
TEST_F(DnsOverrideTest, TheRestoreSaysWhetherItPutTheResolverFileBack) {
    const std::string path = top_ + "/resolv.conf", original = "nameserver 192.0.2.1\n";
    struct turn {
        const char* what;
        std::string meanwhile;  // what another program writes while connected
        std::string said;
        std::string after;
    };
    for (const auto& [what, meanwhile, said, after] : std::vector<turn>{
             {"nothing meanwhile", "", "I DNS: resolv.conf has its own servers again", original},
             {"another program's file meanwhile", "nameserver 198.51.100.7\n",
              "I DNS: resolv.conf: another program wrote it after the override: its file stays "
              "in place, and what was there before the override is not put back",
              "nameserver 198.51.100.7\n"}}) {
        SCOPED_TRACE(what);
        std::ofstream(path, std::ios::trunc) << original;
        auto file = platform::createResolvConfBackend(path);
        dnsOverride dns(*file, dir_, [this](std::string_view text, bool error) {
            log_.push_back((error ? "E " : "I ") + std::string(text));
        });
        ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53"),
                  std::optional<std::string>("dns ok"));
        if (!meanwhile.empty())
            std::ofstream(path, std::ios::trunc) << meanwhile;
        log_.clear();
        EXPECT_EQ(dns.restoreAll(), "");
        EXPECT_EQ(log_, std::vector<std::string>{said});
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), after);
    }
}

TEST(DnsArguments, TakenOutOfTheHelpersArguments) {
    std::vector<std::string> args = {"--log-dir", "/tmp/l", "--restore-dns", "--dns-state-dir",
                                     "/tmp/s"};
    dnsArguments dns;
    std::string error;
    ASSERT_TRUE(takeDnsArguments(args, dns, error));
    EXPECT_TRUE(dns.restoreOnly);
    EXPECT_EQ(dns.state.directory, "/tmp/s");
    EXPECT_FALSE(dns.state.rootOnly);
    EXPECT_EQ(args, (std::vector<std::string>{"--log-dir", "/tmp/l"}));
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"--dns-state-dir"}, {"--dns-state-dir", "relative"}}) {
        dnsArguments d;
        EXPECT_FALSE(takeDnsArguments(bad, d, error));
    }
}

// The installed helper's folder is taken only as root's alone, and never
// made by the helper: a missing one names the command that makes it.
TEST_F(DnsOverrideTest, TheInstalledFolderIsUsedOnlyWhenRootsAlone) {
    const std::string open = top_ + "/open", real = top_ + "/real";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (top_ + "/link").c_str()), 0);
    struct refused {
        std::string directory;
        std::string why;
    };
    for (const auto& [directory, why] : std::vector<refused>{
             {top_ + "/missing",
              "is missing: install the helper with sudo bash scripts/install-helper"},
             {top_ + "/link", "is not a directory"},
             {open, "must belong to root and be closed to everyone else"}}) {
        SCOPED_TRACE(directory);
        EXPECT_NE(checkInstalledStateDirectory(directory).find(why), std::string::npos)
            << checkInstalledStateDirectory(directory);
        dnsOverride dns(*backend_, {directory, "dns-snapshot.json", true},
                        [](std::string_view, bool) {});
        const auto answer = dns.handleLine("dns set eth0 10.8.0.53").value_or("");
        EXPECT_NE(answer.find(why), std::string::npos) << answer;
        EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
    }
    EXPECT_NE(::access((top_ + "/missing").c_str(), F_OK), 0);
}

// A restore puts back only what a folder of the user's alone holds. Another
// account that made the state folder where the helper would make its own (in
// a sticky folder, as /tmp, before the helper's first change) chose what it
// holds: neither a restore nor a restore line puts that back.
TEST_F(DnsOverrideTest, AStateFolderAnotherAccountMadeIsNeverPutBack) {
    MIREL_REQUIRE_ROOT();
    const std::string sticky = top_ + "/shared", planted = sticky + "/velmora-tunnel";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    // A snapshot that says eth0 had the other account's server, in its folder.
    backend_->fake.servers["eth0"] = {"198.51.100.66"};
    const auto log = [](std::string_view, bool) {};
    {
        dnsOverride chosen(*backend_, planted, log);
        ASSERT_EQ(chosen.handleLine("dns set eth0 10.8.0.53").value_or(""), "dns ok");
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(planted))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    backend_->fake.servers["eth0"] = {"192.0.2.1"};

    dnsOverride dns(*backend_, planted, log);
    EXPECT_EQ(dns.restoreAll(), "state directory -- " + planted + " belongs to another user");
    EXPECT_EQ(dns.handleLine("dns restore eth0").value_or(""),
              "dns failed state directory -- " + planted + " belongs to another user");
    EXPECT_EQ(backend_->fake.servers["eth0"], std::vector<std::string>{"192.0.2.1"});
}

// Each user and network namespace has a file of its own in the shared folder.
TEST(InstalledState, OneFilePerUserAndNamespace) {
    const auto mine = installedDnsStateLocation(1000);
    EXPECT_EQ(mine.directory, "/var/lib/velmora-tunnel");
    EXPECT_TRUE(mine.rootOnly);
    EXPECT_EQ(mine.fileName.rfind("dns-snapshot.1000.", 0), 0u) << mine.fileName;
    EXPECT_NE(mine.fileName, installedDnsStateLocation(1001).fileName);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/net", &ns), 0);
    EXPECT_EQ(mine.fileName, "dns-snapshot.1000." + std::to_string(ns.st_ino) + ".json");
    EXPECT_FALSE(runsWithFileCapabilities());  // the test program holds none
}

}  // namespace
}  // namespace mirel::extension
