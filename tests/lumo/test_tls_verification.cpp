// A named log-service endpoint without a scheme goes over TLS with the
// system's trust store: a server whose certificate does not chain to it gets
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "lumo/client.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/test_pki.h"

namespace lumo {
namespace {

TEST(TlsVerification, ANamedEndpointWithAnUntrustedCertificateGetsNoRecords) {
    mirel::sim::TestPkiOptions pkiOptions;
    pkiOptions.dnsNames = {"localhost"};
    const auto pki = mirel::sim::makeTestPki(pkiOptions);
    // A TLS server that completes the handshake for a trusted client; it never speaks HTTP.
    mirel::sim::ControllerSim::Options options;
    options.certPem = pki.serverCertPem;
    options.keyPem = pki.serverKeyPem;
    mirel::sim::ControllerSim server(options);
    ASSERT_EQ(server.start(), "");

    Client client;
    client.Endpoint = "localhost:" + std::to_string(server.port());
    client.AccessKeyID = "id";
    client.AccessKeySecret = "secret";
    LogGroup group;
    group.add_logs()->set_time(1);
    // A write is tried once, so the refusal comes back at once.
    const auto error = client.PutLogs("", "store", group);
    ASSERT_TRUE(error);
    EXPECT_NE(error->Message.find("https://localhost:"), std::string::npos) << error->Message;
    EXPECT_NE(error->Message.find("certificate"), std::string::npos) << error->Message;
    EXPECT_TRUE(server.messages().empty());
    server.stop();
}

}  // namespace
}  // namespace lumo
