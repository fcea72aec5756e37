/*
 * Builds a throw-away PKI in memory: a self-signed CA and one server certificate it signs, each
 * with a fresh P-256 key, returned as PEM text. The CA is valid from an hour ago for 30 days; the
 * leaf's validity comes from the options. newCert fills in the shared fields: random serial,
 * validity, CN, issuer and key identifiers. The caller then adds the role's extensions and calls
 * sign only after that, because an extension added after signing would not be covered by the
 * signature. Every checked OpenSSL failure goes through fail, which throws std::runtime_error.
 */
#include "tools/controller_sim/test_pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace mirel::sim {
namespace {

// One deleter type with an overload per OpenSSL type, so a single Free serves every unique_ptr
// here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

// Reports only the oldest queued error. The zeroed buffer gives an empty, terminated text when the
// queue is empty.
[[noreturn]] void fail(const char* what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string("test PKI: ") + what + ": " + buf);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // A context with no config database. Passing the issuer lets "keyid:always" read the issuer's
    // subject key identifier, which the CA received in its own newCert call before the leaf is
    // built.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("extension");
}

CertPtr newCert(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                std::chrono::seconds notBefore, std::chrono::seconds notAfter) {
    CertPtr cert(X509_new());
    if (!cert)
        fail("certificate");
    // Version value 2 means an X.509 v3 certificate, the version that can carry extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive as a DER INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Offsets in seconds from now. For example, the CA's hours(-1) sets notBefore 3600 s in the
    // past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfter.count()));
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // With a null issuer the certificate is self-signed: it names itself as issuer and gets no
    // authorityKeyIdentifier.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        fail("signing");
}

template <typename Write>
std::string toPem(Write write) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get()))
        fail("PEM encoding");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before the BIO is freed.
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestPki makeTestPki(const TestPkiOptions& options) {
    KeyPtr caKey = newKey();
    CertPtr ca = newCert(caKey.get(), options.caName, nullptr, std::chrono::hours(-1),
                         std::chrono::hours(24 * 30));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(ca.get(), caKey.get());

    KeyPtr serverKey = newKey();
    // The CN is the first DNS name, or "controller" when the list is empty; every DNS name and IP
    // address also goes into the SAN.
    const std::string cn =
        options.dnsNames.empty() ? std::string("controller") : options.dnsNames.front();
    CertPtr leaf = newCert(serverKey.get(), cn, ca.get(), options.notBefore, options.notAfter);
    addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& dns : options.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
    for (const auto& ip : options.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
    if (!san.empty())
        addExtension(leaf.get(), ca.get(), NID_subject_alt_name, san);
    sign(leaf.get(), caKey.get());

    TestPki pki;
    pki.caPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
    pki.serverCertPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, leaf.get()) == 1; });
    // No cipher and no passphrase are given, so the key PEM is written unencrypted.
    pki.serverKeyPem = toPem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr) == 1;
    });
    return pki;
}

}  // namespace mirel::sim
