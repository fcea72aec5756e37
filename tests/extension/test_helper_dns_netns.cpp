// The real helper program's DNS restore-only mode inside a network namespace,
// where `ip netns exec` mounts /etc/netns/NAME/resolv.conf over /etc/resolv.conf
// (so the file cannot be renamed over and is rewritten in place): what a killed
// helper kept comes back byte for byte, and a second run changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "extension/dns_override.h"
#include "tests/support/namespace_resolv_conf.h"
#include "tests/support/netns.h"

namespace mirel::test {
namespace {

TEST(HelperDnsNetns, RestoreOnlyModePutsBackWhatAKilledHelperKept) {
    MIREL_REQUIRE_ROOT();
    NetNamespace ns;
    const std::string original =
        "# the namespace's own\nnameserver 192.0.2.1\noptions edns0\nnameserver 192.0.2.2\n";
    NamespaceResolvConf resolv(ns, original);
    std::string top = ::testing::TempDir() + "helper_dns_XXXXXX";
    ASSERT_TRUE(::mkdtemp(top.data()));
    struct removeTop {
        std::string path;
        ~removeTop() { std::filesystem::remove_all(path); }
    } done{top};
    const std::string state = top + "/state";

    // What a helper does before it is killed: the snapshot first, then the change.
    auto backend = platform::createResolvConfBackend(resolv.path());
    extension::dnsOverride dns(*backend, state, [](std::string_view, bool) {});
    ASSERT_EQ(dns.handleLine("dns set resolv.conf 10.8.0.53 10.8.0.54").value_or(""), "dns ok");
    ASSERT_EQ(readWholeFile(resolv.path()).rfind("nameserver 10.8.0.53\nnameserver 10.8.0.54\n", 0),
              0u);
    ASSERT_TRUE(dns.active());

    const auto restored = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(readWholeFile(resolv.path()), original);
    EXPECT_FALSE(dns.active());  // the snapshot goes after the restore

    // Nothing kept: a second run changes nothing and succeeds.
    std::ofstream(resolv.path(), std::ios::binary) << "nameserver 198.51.100.1\n";
    const auto again = ns.exec({VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir", state});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(readWholeFile(resolv.path()), "nameserver 198.51.100.1\n");
}

}  // namespace
}  // namespace mirel::test
