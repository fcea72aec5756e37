// controller_sim: a stand-alone controller simulator for manual runs and demos.
//
//   controller_sim [--listen ADDR] [--port N] [--name HOST] [--ip ADDR]
//                  --ca-out FILE [--script FILE | --road FILE]
//
// Makes a fresh test CA and a server certificate for HOST (and ADDR when
// given), writes the CA certificate to FILE for the client to trust, listens,
// prints every message it receives and answers heartbeats. Without a script it
// plays the whole sign-in and configuration conversation with its default
// values (conversation.h). A script is a JSON object mapping a request's
// "action" to the frames to answer it with:
//   {"GetStsInfoRequest": [{"command": 8, "body": {...}}]}
// Each answer carries the request's sequence number. With --road it plays the
// whole conversation with the values of one run of the road (tools/road): the
// access server, tunnel configuration, keys and routes that the access server
// simulator reads from the same file, the DNS servers the file names (its own
// default ones when it names none), and in its credentials reply the cloud
// credentials that the cloud simulators (road_cloud) accept. Ends on SIGINT or
// SIGTERM.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/controller_sim/controller_sim.h"
#include "tools/controller_sim/conversation.h"
#include "tools/controller_sim/test_pki.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

struct Frame {
    std::uint8_t command;
    std::string body;
};

int usage(bool asked = false) {
    return mirel::sim::cli::usage(
        "usage: controller_sim [--listen ADDR] [--port N] [--name HOST] [--ip ADDR] "
        "--ca-out FILE [--script FILE | --road FILE]\n"
        "The controller simulator: TLS with a fresh test CA (written to --ca-out), scripted\n"
        "answers; prints every message it receives.\n",
        asked);
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage(true);
    std::string listen = "127.0.0.1", name = "controller.mirel.test", ip, caOut, script, road;
    std::uint16_t port = 0;
    const option longOptions[] = {{"listen", required_argument, nullptr, 'l'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"name", required_argument, nullptr, 'n'},
                                  {"ip", required_argument, nullptr, 'i'},
                                  {"ca-out", required_argument, nullptr, 'c'},
                                  {"script", required_argument, nullptr, 's'},
                                  {"road", required_argument, nullptr, 'r'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'l':
                listen = optarg;
                break;
            case 'p':
                if (const auto n = mirel::sim::cli::portOption("controller_sim", "--port", optarg))
                    port = *n;
                else
                    return 2;
                break;
            case 'n':
                name = optarg;
                break;
            case 'i':
                ip = optarg;
                break;
            case 'c':
                caOut = optarg;
                break;
            case 's':
                script = optarg;
                break;
            case 'r':
                road = optarg;
                break;
            default:
                return usage();
        }
    }
    if (optind != argc) {
        std::fprintf(stderr, "controller_sim: unexpected argument \"%s\"\n", argv[optind]);
        return usage();
    }
    if (caOut.empty()) {
        std::fprintf(stderr, "controller_sim: --ca-out is needed\n");
        return usage();
    }
    if (!script.empty() && !road.empty()) {
        std::fprintf(stderr, "controller_sim: --script and --road exclude each other\n");
        return usage();
    }
    mirel::sim::ConversationScript conversationScript;
    if (!road.empty()) {
        std::string error;
        const auto values = mirel::sim::roadValues::fromFile(road, &error);
        if (!values) {
            std::fprintf(stderr, "controller_sim: bad road values %s: %s\n", road.c_str(),
                         error.c_str());
            return 1;
        }
        conversationScript = mirel::sim::scriptForRoad(*values);
    }

    std::map<std::string, std::vector<Frame>> answers;
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
        if (!in || !doc.is_object()) {
            std::fprintf(stderr, "controller_sim: cannot read script %s\n", script.c_str());
            return 1;
        }
        for (const auto& [action, frames] : doc.items()) {
            if (!frames.is_array())
                continue;
            for (const auto& f : frames)
                if (f.is_object() && f.value("command", 0) > 0 && f.value("command", 0) < 256)
                    answers[action].push_back(
                        {static_cast<std::uint8_t>(f.value("command", 0)),
                         f.contains("body") ? f["body"].dump() : std::string()});
        }
    }

    mirel::sim::TestPkiOptions pkiOptions;
    pkiOptions.dnsNames = {name};
    if (!ip.empty())
        pkiOptions.ipAddresses = {ip};
    const auto pki = mirel::sim::makeTestPki(pkiOptions);
    {
        std::ofstream out(caOut, std::ios::trunc);
        out << pki.caPem;
        if (!out) {
            std::fprintf(stderr, "controller_sim: cannot write %s\n", caOut.c_str());
            return 1;
        }
    }

    mirel::sim::ControllerSim::Options options;
    options.certPem = pki.serverCertPem;
    options.keyPem = pki.serverKeyPem;
    options.listenAddress = listen;
    options.port = port;
    mirel::sim::ControllerSim sim(options);
    mirel::sim::ControllerConversation conversation(conversationScript);
    conversation.attach(sim);  // for its pushes; the responder below replaces it
    const bool scripted = !script.empty();
    sim.setResponder([&answers, &conversation, scripted](const mirel::sim::SimMessage& m) {
        std::printf("conn %d: command %u sequence %u body %s\n", m.connection, m.command,
                    m.sequence, m.body.c_str());
        std::fflush(stdout);
        if (!scripted)
            return conversation.responder()(m);
        std::vector<std::string> out;
        const auto body = nlohmann::json::parse(m.body, nullptr, false);
        if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
            return out;
        const auto it = answers.find(body["action"].get<std::string>());
        if (it == answers.end())
            return out;
        for (const auto& f : it->second)
            out.push_back(mirel::sim::simFrame(f.command, m.sequence, f.body));
        return out;
    });
    if (auto error = sim.start(); !error.empty()) {
        std::fprintf(stderr, "controller_sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("controller_sim: listening on %s:%u, server name %s, CA in %s\n", listen.c_str(),
                sim.port(), name.c_str(), caOut.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    conversation.stop();
    sim.stop();
    return 0;
}
