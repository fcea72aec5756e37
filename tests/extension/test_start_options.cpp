#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "extension/start_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "extension/helper_input.h"
#include "mirel/base/unique_fd.h"
#include "tests/support/control_characters.h"

namespace mirel::extension {
namespace {

using nlohmann::json;

json goodReply() {
    return json::parse(R"({"code": 200, "message": "Success", "extra": {
        "serverIp": "10.199.5.2", "serverPort": "7000", "tunnelIp": "10.1.2.3/24",
        "routeEntries": ["10.0.0.0/8", "0.0.0.0/0", "192.168.7.9/32"],
        "localPort": 27428, "linkToken": "t0ken", "bandwidth": "100"}})");
}

TEST(StartOptions, ReadsTheFiveKeysOfExtra) {
    std::string error;
    const auto options = tunnelStartOptions::parse(goodReply().dump(4), &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->localPort, 27428);
    EXPECT_EQ(options->serverIp, "10.199.5.2");
    EXPECT_EQ(options->tunnelIp.addressText(), "10.1.2.3");
    EXPECT_EQ(options->tunnelIp.length, 24);
    ASSERT_EQ(options->routes.size(), 3u);
    EXPECT_EQ(options->routes[0].text(), "10.0.0.0/8");
    EXPECT_EQ(options->routes[1].text(), "0.0.0.0/0");
    EXPECT_EQ(options->routes[2].text(), "192.168.7.9/32");
    EXPECT_EQ(options->linkToken, "t0ken");
}

TEST(StartOptions, PortMayBeATextOfDigits) {
    auto reply = goodReply();
    reply["extra"]["localPort"] = "42819";
    const auto options = tunnelStartOptions::parse(reply.dump(), nullptr);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->localPort, 42819);
}

// Every missing or malformed option takes the exception path: the whole start is refused.
TEST(StartOptions, RefusesMissingAndMalformedValues) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* mentions;
    };
    const Case cases[] = {
        {"no extra", [](json& j) { j.erase("extra"); }, "extra"},
        {"extra not an object", [](json& j) { j["extra"] = "x"; }, "extra"},
        {"no localPort", [](json& j) { j["extra"].erase("localPort"); }, "localPort"},
        {"localPort text", [](json& j) { j["extra"]["localPort"] = "12ab"; }, "localPort"},
        {"localPort zero", [](json& j) { j["extra"]["localPort"] = 0; }, "localPort"},
        {"localPort too big", [](json& j) { j["extra"]["localPort"] = 70000; }, "localPort"},
        {"localPort float", [](json& j) { j["extra"]["localPort"] = 1.5; }, "localPort"},
        {"no serverIp", [](json& j) { j["extra"].erase("serverIp"); }, "serverIp"},
        {"serverIp host name", [](json& j) { j["extra"]["serverIp"] = "gw.example"; }, "serverIp"},
        {"no tunnelIp", [](json& j) { j["extra"].erase("tunnelIp"); }, "tunnelIp"},
        {"tunnelIp without length", [](json& j) { j["extra"]["tunnelIp"] = "10.1.2.3"; },
         "tunnelIp"},
        // Each reason names the lengths its value takes: no tunnel address is /0.
        {"tunnelIp length 33", [](json& j) { j["extra"]["tunnelIp"] = "10.1.2.3/33"; },
         "\"tunnelIp\": \"10.1.2.3/33\" is not of the form a.b.c.d/len (len 1 to 32"},
        {"tunnelIp length -1", [](json& j) { j["extra"]["tunnelIp"] = "10.1.2.3/-1"; }, "tunnelIp"},
        {"no routes", [](json& j) { j["extra"].erase("routeEntries"); }, "routeEntries"},
        {"empty routes", [](json& j) { j["extra"]["routeEntries"] = json::array(); },
         "routeEntries"},
        {"route without length", [](json& j) { j["extra"]["routeEntries"] = {"10.0.0.0"}; },
         "10.0.0.0"},
        {"route length 40",
         [](json& j) {
             j["extra"]["routeEntries"] = {"10.0.0.0/8", "10.1.0.0/40"};
         },
         "\"10.1.0.0/40\" is not of the form a.b.c.d/len (len 0 to 32"},
        {"route not a text", [](json& j) { j["extra"]["routeEntries"] = {8}; }, "routeEntries"},
        // The agent's prefix parser reads them, so the agent never keeps them.
        {"route length 08", [](json& j) { j["extra"]["routeEntries"] = {"10.1.0.0/08"}; },
         "10.1.0.0/08"},
        {"tunnelIp length 08", [](json& j) { j["extra"]["tunnelIp"] = "10.1.2.3/08"; }, "tunnelIp"},
        {"serverIp IPv4-mapped", [](json& j) { j["extra"]["serverIp"] = "::ffff:10.199.5.2"; },
         "serverIp"},
        {"no linkToken", [](json& j) { j["extra"].erase("linkToken"); }, "linkToken"},
        {"empty linkToken", [](json& j) { j["extra"]["linkToken"] = ""; }, "linkToken"},
    };
    for (const auto& c : cases) {
        auto reply = goodReply();
        c.change(reply);
        std::string error;
        EXPECT_FALSE(tunnelStartOptions::parse(reply.dump(), &error)) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
    }
    for (const char* text : {"", "not json", "[1,2]", "{\"extra\": {"}) {
        std::string error;
        EXPECT_FALSE(tunnelStartOptions::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// An address is judged by all of its bytes: a NUL inside one ends nothing.
TEST(StartOptions, EveryByteOfAnAddressCounts) {
    using namespace std::string_literals;
    const std::pair<const char*, std::string> cases[] = {
        {"serverIp", "10.199.5.2\0;junk"s},
        {"tunnelIp", "10.1.2.3\0x/24"s},
        {"routeEntries", "10.0.0.0\0$(x)/8"s},
    };
    for (const auto& [key, value] : cases) {
        auto reply = goodReply();
        if (std::string_view(key) == "routeEntries")
            reply["extra"][key] = {value};
        else
            reply["extra"][key] = value;
        const std::string text = reply.dump();
        ASSERT_NE(text.find("\\u0000"), std::string::npos);
        std::string error;
        EXPECT_FALSE(tunnelStartOptions::parse(text, &error)) << key;
        EXPECT_FALSE(error.empty()) << key;
    }
    // The JSON library would stop reading at a NUL and take the options before it.
    std::string error;
    EXPECT_FALSE(tunnelStartOptions::parse(goodReply().dump() + "\0{\"x\":"s, &error));
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
}

// The pushed DNS servers are no part of the start (the DNS lines judge them):
// entries that are no address (an escaped NUL, a loopback resolver, shell text)
// go through the helper's reading of its standard input and the parse as
// they arrive, and the helper starts with exactly the options of the same
// reply without them.
TEST(StartOptions, DnsEntriesOfAnyTextLeaveTheStartAlone) {
    using namespace std::string_literals;
    const json odd = {"10.8.0.53\0x"s, "127.0.0.53", "10.8.0.54;touch x", "", "\u2028"};
    for (const char* key : {"dnsAddress", "recoverDnsAddress"}) {
        SCOPED_TRACE(key);
        auto reply = goodReply();
        reply["extra"][key] = odd;
        const std::string text = reply.dump(4);
        ASSERT_NE(text.find("\\u0000"), std::string::npos);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        const std::string sent = text + "\nstatus\n";
        ASSERT_EQ(::write(writeEnd.get(), sent.data(), sent.size()), ssize_t(sent.size()));
        helperInput input(readEnd.get());
        std::string options;
        ASSERT_EQ(input.readOptions(std::chrono::seconds(5), options), helperInput::Result::Ok)
            << input.optionsError();
        bool ended = false;
        EXPECT_EQ(input.readyLines(ended), std::vector<inputLine>{{"status"}});

        std::string error;
        const auto read = tunnelStartOptions::parse(options, &error);
        ASSERT_TRUE(read) << error;
        const auto plain = tunnelStartOptions::parse(goodReply().dump(), nullptr);
        ASSERT_TRUE(plain);
        EXPECT_EQ(read->localPort, plain->localPort);
        EXPECT_EQ(read->serverIp, plain->serverIp);
        EXPECT_EQ(read->tunnelIp.text(), plain->tunnelIp.text());
        ASSERT_EQ(read->routes.size(), plain->routes.size());
        for (std::size_t i = 0; i < read->routes.size(); ++i)
            EXPECT_EQ(read->routes[i].text(), plain->routes[i].text());
        EXPECT_EQ(read->linkToken, plain->linkToken);
    }
}

// What the JSON library refuses is a refusal, and its text, which quotes the
// input, never reaches the error: the token may stand there.
TEST(StartOptions, WhatTheJsonReaderRefusesIsARefusal) {
    for (const char* text :
         {"{\"a\":1e400}", "{\"a\":2.5e308}", "{\"a\":-1e309}", "{\"a\":\"\\ud800\"}",
          "{\"a\":\"\xff\"}", "{\"extra\":{\"linkToken\":\"s3cr3t-t0ken"}) {
        std::string error;
        std::optional<tunnelStartOptions> options;
        EXPECT_NO_THROW(options = tunnelStartOptions::parse(text, &error)) << text;
        EXPECT_FALSE(options) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    }
}

// A refusal quotes the member's text for the log and the status line: every
// control character in it (C1 included) shows as '?', so it forges no log line and steers no
// terminal.
TEST(StartOptions, ARefusalShowsNoControlByteOfTheOptions) {
    using namespace std::string_literals;
    const std::pair<const char*, std::string> cases[] = {
        {"serverIp", "10.199.5.2\x1b[2J"},
        {"tunnelIp", "10.1.2.3/24\nVelmoraTunnel[1]: tunnel up"},
        {"tunnelIp", "\x1b]0;owned\x07/24"},
        {"routeEntries", "10.0.0.0/8\r\x1b[1A\x1b[2K"},
        {"routeEntries", "10.0.0.0/\x1b[31m"},
        {"routeEntries", "10.0.\x7f\x08.0/8"},
        {"routeEntries", "10.0.0.0\x1b"},
        {"routeEntries", "10.0.0.0/8\xc2\x85VelmoraTunnel[1]: tunnel up"},
        {"serverIp", "10.199.5.2\xc2\x9b[2J"},
    };
    for (const auto& [key, value] : cases) {
        auto reply = goodReply();
        if (std::string_view(key) == "routeEntries")
            reply["extra"][key] = {"10.1.0.0/16", value};
        else
            reply["extra"][key] = value;
        std::string error;
        EXPECT_FALSE(tunnelStartOptions::parse(reply.dump(), &error)) << key;
        EXPECT_NE(error.find('?'), std::string::npos) << error;
        EXPECT_FALSE(test::holdsControlCharacter(error)) << key << ": " << error;
    }
}

TEST(StartOptions, SubmaskOfEveryEdge) {
    EXPECT_EQ(getSubmask(0), "0.0.0.0");
    EXPECT_EQ(getSubmask(8), "255.0.0.0");
    EXPECT_EQ(getSubmask(24), "255.255.255.0");
    EXPECT_EQ(getSubmask(32), "255.255.255.255");
    EXPECT_FALSE(getSubmask(33));
    EXPECT_FALSE(getSubmask(-1));
}

}  // namespace
}  // namespace mirel::extension
