// A named object-store endpoint without a scheme goes over TLS, and the
// service's certificate must chain to a trusted anchor and name the host: the
// client never talks to a server it cannot verify.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "kesto/bucket.h"
#include "kesto/client.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/test_pki.h"

namespace kesto {
namespace {

using namespace std::chrono_literals;

TEST(TlsVerification, ANamedEndpointNeedsATrustedCertificateForItsName) {
    const struct {
        const char* what;
        bool trustTheCa;
        const char* certificateName;
        bool refusedForTheCertificate;
    } cases[] = {
        {"unknown CA", false, "logs-bucket.kesto.test", true},
        {"trusted CA, certificate for another name", true, "other.kesto.test", true},
        {"trusted CA, certificate for the bucket's host", true, "logs-bucket.kesto.test", false},
    };
    const std::string caFile =
        ::testing::TempDir() + "kesto-tls-ca-" + std::to_string(::getpid()) + ".pem";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mirel::sim::TestPkiOptions pkiOptions;
        pkiOptions.dnsNames = {c.certificateName};
        const auto pki = mirel::sim::makeTestPki(pkiOptions);
        std::ofstream(caFile) << pki.caPem;
        // A TLS server that completes the handshake but never speaks HTTP.
        mirel::sim::ControllerSim::Options options;
        options.certPem = pki.serverCertPem;
        options.keyPem = pki.serverKeyPem;
        mirel::sim::ControllerSim server(options);
        ASSERT_EQ(server.start(), "");
        const std::string port = std::to_string(server.port());

        auto [client, error] =
            New("kesto.test:" + port, "id", "secret", {[&](Client& cl) {
                    cl.Config->ResolveOverrides = {"logs-bucket.kesto.test:" + port + ":127.0.0.1"};
                    if (c.trustTheCa)
                        cl.Config->CAFile = caFile;
                    // Long enough for a handshake on a slow (sanitizer) build; the
                    // trusted case ends by this limit, as the server never answers.
                    cl.Config->HTTPTimeout.ReadWriteTimeout = 3s;
                    cl.Config->HTTPTimeout.HeaderTimeout = 3s;
                }});
        ASSERT_FALSE(error) << error.message();
        ListObjectsResult result;
        const Error listed = client->bucket("logs-bucket").ListObjects({}, &result);
        ASSERT_TRUE(listed);
        const std::string message = listed.message();
        EXPECT_NE(message.find("\"https://logs-bucket.kesto.test:" + port + "/"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("certificate") != std::string::npos, c.refusedForTheCertificate)
            << message;
        server.stop();
    }
    std::remove(caFile.c_str());
}

}  // namespace
}  // namespace kesto
