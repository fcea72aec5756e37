#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mirel::sim {

// A throw-away certificate authority and one server certificate it signed,
// made in memory with the OpenSSL API (P-256 keys). For tests and the
// simulator's own use only; nothing here is ever a deployment secret.
struct TestPki {
    std::string caPem;          // the CA certificate: the client's trust anchor
    std::string serverCertPem;  // leaf certificate followed by nothing else
    std::string serverKeyPem;   // the leaf's private key (PKCS#8 PEM)
};

struct TestPkiOptions {
    std::string caName = "Mirel Test CA";
    // Subject alternative names of the server certificate.
    std::vector<std::string> dnsNames = {"controller.mirel.test"};
    std::vector<std::string> ipAddresses;
    // Validity of the server certificate relative to now (may lie in the past).
    std::chrono::seconds notBefore{-3600};
    std::chrono::seconds notAfter{86400};
};

// Throws std::runtime_error when OpenSSL fails.
TestPki makeTestPki(const TestPkiOptions& options = {});

}  // namespace mirel::sim
