#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "lumo/client.h"
#include "tools/log_service_sim/log_service_sim.h"

namespace lumotest {

// Client timings shrunk so that the retry matrix runs in well under a second per case.
inline lumo::ClientSettings fastSettings() {
    lumo::ClientSettings s;
    s.httpTimeout = std::chrono::seconds(5);
    s.connectTimeout = std::chrono::seconds(2);
    s.retryBudget = std::chrono::seconds(5);
    s.backoff.initialInterval = std::chrono::milliseconds(40);
    return s;
}

// A running log-service simulator and a client that points at it (IPv4 proxy form).
class SimFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        mirel::sim::LogServiceConfig config;
        config.securityToken = "sim-token";
        sim_ = std::make_unique<mirel::sim::LogServiceSim>(config);
        ASSERT_TRUE(sim_->start());
        config_ = config;
    }

    std::unique_ptr<lumo::Client> makeClient(lumo::ClientSettings settings = fastSettings()) {
        auto client = std::make_unique<lumo::Client>();
        client->Endpoint = sim_->endpoint();
        client->AccessKeyID = config_.accessKeyId;
        client->AccessKeySecret = config_.accessKeySecret;
        client->SecurityToken = config_.securityToken;
        client->settings = settings;
        return client;
    }

    mirel::sim::LogServiceConfig config_;
    std::unique_ptr<mirel::sim::LogServiceSim> sim_;
};

}  // namespace lumotest
