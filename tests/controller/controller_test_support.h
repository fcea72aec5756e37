/*
 * Gives the controller tests one test PKI, built on first use and shared by every test in the
 * process, settings that trust it, a sink that records connection events under a mutex, and a
 * gtest fixture that starts a simulator for each test. SimFixture::SetUp starts the simulator with
 * the PKI's server certificate. connect dials it over TLS, wraps the socket in a
 * ControllerConnection that reports to sink_, starts its reader and waits until the simulator
 * counts one more established connection. TearDown stops the current connection before the
 * simulator, and tests then wait on sink_ events or on the simulator's messages.
 */
#pragma once

// Shared pieces of the controller tests: a test PKI made once per process, a
// simulator on loopback, a sink that records every event, and a helper that
// dials the simulator.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/controller/controller_connection.h"
#include "mirel/controller/controller_requests.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/test_pki.h"

namespace mirel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kServerName = "controller.mirel.test";

// The function-local static is initialised once, on the first call, and the language makes that
// initialisation thread-safe; every later call returns the same certificates, so the CA that
// testSettings trusts is the one that signed the simulator's certificate.
inline const sim::TestPki& testPki() {
    static const sim::TestPki pki = [] {
        sim::TestPkiOptions o;
        // The server certificate carries kServerName, the same name testSettings puts in
        // serverName, so the name the client expects matches the certificate.
        o.dnsNames = {kServerName};
        return sim::makeTestPki(o);
    }();
    return pki;
}

// Settings that trust the test CA, with production timing unless a test shrinks it.
inline controllerSettings testSettings() {
    controllerSettings s;
    s.caPem = testPki().caPem;
    s.serverName = kServerName;
    return s;
}

// Records every event of a connection.
class RecordingSink : public controllerMessageSink {
  public:
    struct Event {
        std::string kind;  // "bind", "request", "response", "unknown", "failed"
        std::string message;
        std::int64_t code = 0;
        const ControllerConnection* conn = nullptr;
    };

    void receiveBindResp(const std::shared_ptr<ControllerConnection>& c,
                         const std::string& m) override {
        // Only a raw pointer is kept, so a recorded event does not keep the connection alive;
        // tests compare it with the connections they hold.
        add({"bind", m, 0, c.get()});
    }
    void receiveServerRequest(const std::shared_ptr<ControllerConnection>& c,
                              const std::string& m) override {
        add({"request", m, 0, c.get()});
    }
    void receiveServerResponse(const std::shared_ptr<ControllerConnection>& c,
                               const std::string& m) override {
        add({"response", m, 0, c.get()});
    }
    void receiveUnknownMessage(const std::shared_ptr<ControllerConnection>& c,
                               const std::string& m) override {
        add({"unknown", m, 0, c.get()});
    }
    void connectionFailed(const std::shared_ptr<ControllerConnection>& c,
                          std::int64_t code) override {
        add({"failed", {}, code, c.get()});
        // The callback runs after the event is stored and after add has released the lock, so it
        // may call events() or waitForCount without deadlocking.
        if (onFailed)
            onFailed(c);
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers can iterate over it while the connection keeps adding events.
        return events_;
    }
    std::vector<Event> eventsOf(const std::string& kind) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // Returns true as soon as at least `count` events of `kind` exist, counting those recorded
    // before the call, and false if `timeout` passes first; the predicate is checked again under
    // the mutex after each notify from add.
    bool waitForCount(const std::string& kind, std::size_t count,
                      std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (auto& e : events_) n += e.kind == kind;
            return n >= count;
        });
    }

    // Called on the failure task, like the agent's failure action would be.
    std::function<void(const std::shared_ptr<ControllerConnection>&)> onFailed;

  private:
    void add(Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // These are mutable so the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// A started simulator with the test PKI, and a client connection to it.
class SimFixture : public ::testing::Test {
  protected:
    void SetUp() override { startSim(); }
    void TearDown() override {
        if (conn_)
            conn_->stop();
        conn_.reset();
        sim_->stop();
    }

    // Options without a certificate get the test PKI's server certificate and key. A running
    // simulator is stopped before it is replaced, so a test can restart it with other options. A
    // failing ASSERT_EQ only returns from this helper, not from the test.
    void startSim(sim::ControllerSim::Options options = {}) {
        if (options.certPem.empty()) {
            options.certPem = testPki().serverCertPem;
            options.keyPem = testPki().serverKeyPem;
        }
        if (sim_)
            sim_->stop();
        sim_ = std::make_unique<sim::ControllerSim>(options);
        ASSERT_EQ(sim_->start(), "");
    }

    std::string port() const { return std::to_string(sim_->port()); }

    // Dials the simulator and starts the reader.
    std::shared_ptr<ControllerConnection> connect(controllerSettings settings = testSettings()) {
        // The count is taken before dialing, so the wait below looks for this connection and not
        // for one already established.
        const int before = sim_->establishedConnections();
        auto result = tlsConnect("127.0.0.1", port(), settings);
        EXPECT_EQ(result.error, "");
        // A failed dial has already been reported by EXPECT_EQ; the caller gets nullptr, and conn_
        // keeps any earlier connection.
        if (!result.conn)
            return nullptr;
        // conn_ holds the latest connection so that TearDown can stop it; a second connect
        // replaces it without stopping the first.
        conn_ = ControllerConnection::create(std::move(result.conn), settings, sink_);
        EXPECT_TRUE(conn_->startReader());
        EXPECT_TRUE(sim_->waitForEstablished(before + 1, 5s));
        return conn_;
    }

    std::unique_ptr<sim::ControllerSim> sim_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<ControllerConnection> conn_;
};

}  // namespace mirel::test
