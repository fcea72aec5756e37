// The controller simulator against a TLS client written here on OpenSSL alone,
// not the client's connection code: its handshake, framing and fault switches
// must hold on their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/test_pki.h"

namespace mirel::sim {
namespace {

using namespace std::chrono_literals;

// Sent as SNI and required by SSL_set1_host to match the server certificate, so a certificate for
// any other name fails the handshake.
constexpr const char* kName = "controller.mirel.test";

const TestPki& pki() {
    // A function-local static: the PKI is made once, on first use, and shared by every test in the
    // process instead of being regenerated per test.
    static const TestPki made = makeTestPki();
    return made;
}

// A blocking TLS client that trusts only the test CA and checks the name.
class PlainClient {
  public:
    // Connects at once; a failed connect is kept in connected_ rather than thrown, and handshake()
    // then returns false. The trust store holds only the test CA.
    explicit PlainClient(std::uint16_t port) : ctx_(SSL_CTX_new(TLS_client_method())) {
        BIO* bio = BIO_new_mem_buf(pki().caPem.data(), static_cast<int>(pki().caPem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), ca);
        X509_free(ca);
        BIO_free(bio);
        // With SSL_VERIFY_PEER and no callback, SSL_connect fails unless the server chain verifies
        // against that one CA.
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // Five seconds at most per blocking read, so a silent simulator makes SSL_read fail and
        // readRecord return empty instead of hanging the test.
        const timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~PlainClient() {
        // The SSL object is freed before its descriptor is closed; the context goes last, as ctx_
        // is declared first. No SSL_shutdown is called, so the peer sees only the socket close.
        ssl_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }

    // A fresh SSL object each call, bound to the already connected socket.
    bool handshake() {
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_fd(ssl_.get(), fd_);
        SSL_set_tlsext_host_name(ssl_.get(), kName);
        SSL_set1_host(ssl_.get(), kName);
        return connected_ && SSL_connect(ssl_.get()) == 1;
    }
    // True only when every byte went out in this one call.
    bool write(const std::string& bytes) {
        return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // One SSL_read: OpenSSL hands out at most one record per call.
    std::string readRecord() {
        char buffer[4096];
        // Zero or negative (error, close, timeout) gives an empty string, which callers take as
        // the end of the stream.
        const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Stops at the first empty read, so it can return fewer bytes than asked; a last record that
    // overruns makes it return more.
    std::string readExactly(std::size_t count) {
        std::string out;
        while (out.size() < count) {
            const std::string got = readRecord();
            if (got.empty())
                break;
            out += got;
        }
        return out;
    }
    int fd() const { return fd_; }

  private:
    struct CtxFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    int fd_ = -1;
    bool connected_ = false;
};

class ControllerSimTls : public ::testing::Test {
  protected:
    // A new simulator, on its own port, per test; start() returns an empty string on success and
    // error text otherwise.
    void SetUp() override {
        ControllerSim::Options options;
        options.certPem = pki().serverCertPem;
        options.keyPem = pki().serverKeyPem;
        sim_ = std::make_unique<ControllerSim>(options);
        ASSERT_EQ(sim_->start(), "");
    }
    std::unique_ptr<ControllerSim> sim_;
};

TEST_F(ControllerSimTls, ReassemblesSplitFramesAndAnswersHeartbeats) {
    PlainClient client(sim_->port());
    ASSERT_TRUE(client.handshake());
    const std::string request = simFrame(7, 0x01020304, "{\"a\":1}");
    const std::string heartbeat = simFrame(1, 42, {});
    // Header and body in separate records, then two frames in one record.
    ASSERT_TRUE(client.write(request.substr(0, 5)));
    ASSERT_TRUE(client.write(request.substr(5)));
    ASSERT_TRUE(client.write(heartbeat + heartbeat));

    ASSERT_TRUE(sim_->waitForMessages(3, 5s));
    const auto got = sim_->messages();
    EXPECT_EQ(got[0].command, 7);
    EXPECT_EQ(got[0].sequence, 0x01020304u);
    EXPECT_EQ(got[0].bodyLength, 7u);
    EXPECT_EQ(got[0].body, "{\"a\":1}");
    EXPECT_EQ(got[0].raw, request);
    EXPECT_EQ(got[1].raw, heartbeat);
    // 24 bytes are two 12-byte frames with empty bodies: each heartbeat (command 1, sequence 42)
    // is answered with command 2 and the same sequence.
    EXPECT_EQ(client.readExactly(24), simFrame(2, 42, {}) + simFrame(2, 42, {}));
}

TEST_F(ControllerSimTls, OneByteModePutsEveryByteInARecordOfItsOwn) {
    PlainClient client(sim_->port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(sim_->waitForEstablished(1, 5s));
    // Switched only after the session is established, so the handshake itself is written normally.
    sim_->setWriteMode(ControllerSim::WriteMode::OneByteAtATime);
    const std::string frame = simFrame(3, 9, "xyz");
    ASSERT_TRUE(sim_->push(3, 9, "xyz"));
    std::string got;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::string record = client.readRecord();
        ASSERT_EQ(record.size(), 1u) << "record " << i;
        got += record;
    }
    EXPECT_EQ(got, frame);
}

TEST_F(ControllerSimTls, CountsFailedHandshakesAndPeersThatLeave) {
    {
        PlainClient garbage(sim_->port());
        // Plain HTTP bytes where a ClientHello is expected; the simulator should count this as one
        // failed handshake.
        ASSERT_EQ(::send(garbage.fd(), "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sim_->failedHandshakes() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sim_->failedHandshakes(), 1);
    }
    {
        PlainClient client(sim_->port());
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(sim_->waitForEstablished(1, 5s));
    }
    // Leaving the block above closed the client's socket; the simulator must notice and count the
    // departure.
    EXPECT_TRUE(sim_->waitForClosedByPeer(1, 5s));
    // With its only peer gone, a push has no connection to write to and reports failure.
    EXPECT_FALSE(sim_->push(1, 1, {}));
}

}  // namespace
}  // namespace mirel::sim
