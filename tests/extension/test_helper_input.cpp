#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "extension/helper_input.h"
#include "extension/refused_line_log.h"
#include "mirel/base/unique_fd.h"
#include "mirel/base/util.h"
#include "platform/dns/dns_request_line.h"
#include "tests/extension/input_pipe.h"

namespace mirel::extension {
namespace {

using namespace std::chrono_literals;

TEST(HelperInput, OptionsSpanningLinesThenRequests) {
    Pipe pipe;
    pipe.send("\n{\n    \"code\": 200,\n    \"extra\": {\"a\": \"}\"}\n}\nstop 12\nstatus\n");
    helperInput input(pipe.read.get());
    std::string options;
    ASSERT_EQ(input.readOptions(1s, options), helperInput::Result::Ok);
    EXPECT_NE(options.find("\"code\": 200"), std::string::npos);
    bool ended = true;
    auto lines = input.readyLines(ended);
    EXPECT_FALSE(ended);
    EXPECT_EQ(lines, (std::vector<inputLine>{{"stop 12"}, {"status"}}));
    pipe.send("sto");
    EXPECT_TRUE(input.readyLines(ended).empty());
    pipe.write.reset();
    lines = input.readyLines(ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines, std::vector<inputLine>{{"sto"}});
}

TEST(HelperInput, MalformedEndedAndLateOptions) {
    {
        Pipe pipe;
        pipe.send("{\"code\": 200,,\n");
        helperInput input(pipe.read.get());
        std::string options;
        EXPECT_EQ(input.readOptions(1s, options), helperInput::Result::Malformed);
    }
    {
        Pipe pipe;
        pipe.send("{\"code\": 200,\n");
        pipe.write.reset();
        helperInput input(pipe.read.get());
        std::string options;
        EXPECT_EQ(input.readOptions(1s, options), helperInput::Result::End);
    }
    {
        Pipe pipe;  // a last line without its line break still counts
        pipe.send("{\"code\": 200}");
        pipe.write.reset();
        helperInput input(pipe.read.get());
        std::string options;
        EXPECT_EQ(input.readOptions(1s, options), helperInput::Result::Ok);
    }
    {
        Pipe pipe;
        pipe.send("{\"code\": 200,\n");
        helperInput input(pipe.read.get());
        std::string options;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(input.readOptions(100ms, options), helperInput::Result::Timeout);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    }
}

TEST(HelperInput, IgnoredLineKeepsTheLinkTokenOutOfTheLog) {
    // A second copy of the start options after the first one.
    const std::string line = R"({"extra":{"localPort":27428,"linkToken":"9f2c41d7e0a3b6c8"}})";
    const std::string logged = ignoredRequestLogLine(line);
    EXPECT_EQ(logged.find("9f2c41d7e0a3b6c8"), std::string::npos) << logged;
    EXPECT_NE(logged.find("27428"), std::string::npos) << logged;
    EXPECT_EQ(ignoredRequestLogLine("halt now"), "Extension app: ignoring request \"halt now\"");
    // syslog ends its text at a NUL, and its copy on standard error passes any byte.
    EXPECT_EQ(ignoredRequestLogLine(std::string("halt\0\x1b[2J\rnow", 13)),
              "Extension app: ignoring request \"halt??[2J?now\"");
}

}  // namespace
}  // namespace mirel::extension

namespace mirel::extension {
namespace {

// Options over the size cap are too large even when they form complete JSON;
// a readable stop descriptor ends the wait without reading anything.
TEST(HelperInput, OversizedOptionsAndAStopWhileWaiting) {
    {
        Pipe pipe;
        std::string big = "{\"pad\": \"";
        big.append(helperInput::kMaxOptionsBytes, 'x');
        big += "\"}\n";
        ::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            for (std::size_t done = 0; done < big.size();) {
                const ssize_t n = ::write(pipe.write.get(), big.data() + done, big.size() - done);
                if (n <= 0)
                    return;  // the reader gave up
                done += static_cast<std::size_t>(n);
            }
        });
        helperInput input(pipe.read.get());
        std::string options;
        EXPECT_EQ(input.readOptions(5s, options), helperInput::Result::TooLarge);
        pipe.read.reset();  // lets the writer's last write fail
        writer.join();
        EXPECT_TRUE(options.empty());
    }
    {
        Pipe pipe, stop;
        pipe.send("{\"code\": ");
        stop.send("s");
        helperInput input(pipe.read.get());
        std::string options;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(input.readOptions(10s, options, stop.read.get()), helperInput::Result::Stopped);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    }
}

}  // namespace
}  // namespace mirel::extension

namespace mirel::extension {
namespace {

// Writes `text` from a thread of its own, so a reader can take more than a pipe holds.
class pipeWriter {
  public:
    pipeWriter(Pipe& pipe, std::string text)
        : text_(std::move(text)), thread_([this, &pipe] {
              for (std::size_t done = 0; done < text_.size();) {
                  const ssize_t n =
                      ::write(pipe.write.get(), text_.data() + done, text_.size() - done);
                  if (n <= 0)
                      return;  // the reader gave up
                  done += static_cast<std::size_t>(n);
              }
          }) {}
    ~pipeWriter() { thread_.join(); }

  private:
    std::string text_;
    std::thread thread_;
};

// Whatever the JSON library refuses is an answer of the reader, never an
// exception: numbers past a double's range and deep nesting included.
TEST(HelperInput, OptionsTheJsonReaderRefusesAreResultsNotExceptions) {
    struct Case {
        std::string text;
        helperInput::Result result;
    };
    const Case cases[] = {
        {"{\"a\":1e400}\n", helperInput::Result::Ok},  // the provider refuses it
        {"{\"a\":2.5e308}\n", helperInput::Result::Ok},
        {"{\"a\":-1e309}\n", helperInput::Result::Ok},
        {"{\"a\":\"\\ud800\"}\n", helperInput::Result::Ok},
        {"{\"a\":\"\xff\"}\n", helperInput::Result::Ok},
        {"{\"a\":01}\n", helperInput::Result::Malformed},
        {"{\"a\":1.}\n", helperInput::Result::Malformed},
        {"{\"a\":tru}\n", helperInput::Result::Malformed},
        {"{\"a\":\"\\x\"}\n", helperInput::Result::Malformed},
        {"{\"a\":\"\t\"}\n", helperInput::Result::Malformed},
        {"{\"a\":1]\n", helperInput::Result::Malformed},
        {"{\"a\":1} {\"b\":2}\n", helperInput::Result::Malformed},
        {"{\"a\":1}{\"b\":2}\n", helperInput::Result::Malformed},
        {std::string("{\"a\":1}\0\n", 9), helperInput::Result::Malformed},
        {"{\"a\":1} \t x\n", helperInput::Result::Malformed},
        {std::string(100, '[') + "\n", helperInput::Result::Malformed},
    };
    for (const auto& [text, result] : cases) {
        Pipe pipe;
        pipe.send(text);
        helperInput input(pipe.read.get());
        std::string options;
        helperInput::Result got = helperInput::Result::End;
        EXPECT_NO_THROW(got = input.readOptions(1s, options)) << text;
        EXPECT_EQ(got, result) << text;
        if (result == helperInput::Result::Malformed) {
            EXPECT_FALSE(input.optionsError().empty()) << text;
        }
    }
}

// Options spread over many lines are judged once, not again at every line
// break: a reply of 120,000 lines is read long before a generous deadline.
TEST(HelperInput, OptionsOverManyLinesAreReadInOnePass) {
    std::string text = "{\"code\": 200,\n";
    for (int i = 0; i < 60000; ++i) text += "\"k" + std::to_string(i) + "\": [\n1],\n";
    text += "\"extra\": {}}\nstop 3\n";
    ASSERT_LT(text.size(), helperInput::kMaxOptionsBytes);
    Pipe pipe;
    pipeWriter writer(pipe, text);
    helperInput input(pipe.read.get());
    std::string options;
    ASSERT_EQ(input.readOptions(20s, options), helperInput::Result::Ok);
    EXPECT_EQ(options, text.substr(0, text.size() - 7));
    bool ended = false;
    EXPECT_EQ(input.readyLines(ended), std::vector<inputLine>{{"stop 3"}});
}

// The lines a reader past the start options ("{}") takes of `stream`, which
// arrives in pieces smaller and larger than a read, each read taken as it comes.
std::vector<inputLine> linesAfterOptions(const std::string& stream) {
    Pipe pipe;
    pipe.send("{}\n");
    helperInput input(pipe.read.get());
    std::string options;
    EXPECT_EQ(input.readOptions(1s, options), helperInput::Result::Ok);
    std::thread writer([&] {
        for (std::size_t at = 0, piece = 1000; at < stream.size(); at += piece, piece *= 3)
            pipe.send(stream.substr(at, piece));
        pipe.write.reset();
    });
    std::vector<inputLine> got;
    bool ended = false;
    for (int wait = 0; wait < 1000 && !ended; ++wait) {
        pollfd readable{pipe.read.get(), POLLIN, 0};
        ::poll(&readable, 1, 100);
        auto more = input.readyLines(ended);
        got.insert(got.end(), more.begin(), more.end());
    }
    if (!ended) {
        ::signal(SIGPIPE, SIG_IGN);
        pipe.read.reset();  // a writer still waiting fails instead
    }
    writer.join();
    EXPECT_TRUE(ended);
    return got;
}

// A request line over the limit is dropped whole, however it arrives: no part
// of it is ever a request of its own, and the lines around it are kept.
TEST(HelperInput, AnOverlongLineIsDroppedWhole) {
    // Its first kMaxDnsLineBytes bytes would set 10.0.0.12.
    const std::string dnsSet = "dns set resolv.conf " +
                               std::string(helperInput::kMaxDnsLineBytes - 28, ' ') + "10.0.0.123";
    ASSERT_EQ(dnsSet.size(), helperInput::kMaxDnsLineBytes + 2);
    // A DNS request keeps the bytes that say so, to be answered; no other line keeps any.
    const struct {
        std::string line;
        inputLine dropped;
    } longLines[] = {
        {std::string(8192, 'x') + "stop 7", {{}, 8198}},
        {std::string(8192, 'x') + "dns get resolv.conf", {{}, 8211}},
        {"dnsx" + std::string(8192, ' '), {{}, 8196}},
        {dnsSet, {"dns ", dnsSet.size()}},
        {std::string(helperInput::kMaxLineBytes + 1, ' ') + "stop",
         {{}, helperInput::kMaxLineBytes + 5}},
        {std::string(helperInput::kMaxDnsLineBytes + 1, 'x'),
         {{}, helperInput::kMaxDnsLineBytes + 1}},
    };
    for (const auto& [line, dropped] : longLines)
        EXPECT_EQ(linesAfterOptions("stop 1\n" + line + "\nstop 2\n"),
                  (std::vector<inputLine>{{"stop 1"}, dropped, {"stop 2"}}))
            << line.substr(line.size() - 20);
    EXPECT_EQ(droppedLineLogLine({{}, 5000}),
              "Extension app: dropped an input line of 5000 bytes (at most 4096)");
    EXPECT_EQ(droppedLineLogLine({"dns ", 90000}),
              "Extension app: dropped an input line of 90000 bytes (at most " +
                  std::to_string(helperInput::kMaxDnsLineBytes) + ")");
}

// The longest DNS request the desktop program can send is taken whole: a set
// of every server the agent keeps of a pushed list, each of the longest address
// text, then the service's own servers, as many as the helper's answer to "dns
// get" carries in one line the desktop program takes. One byte more, and the
// request is dropped, yet answered.
TEST(HelperInput, TheLongestDnsRequestOfTheDesktopIsTakenWholeALongerOneAnswered) {
    const auto address = [](int i) {
        char text[64];
        std::snprintf(text, sizeof text, "2001:0db8:ffff:ffff:ffff:%04x:255.255.255.255", i);
        return std::string(text);
    };
    ASSERT_EQ(address(0).size(), kMaxIpAddressText);
    ASSERT_TRUE(isIpAddress(address(0)));
    std::vector<std::string> pushed, own;
    for (std::size_t i = 0; i < kMaxDnsEntries; ++i) pushed.push_back(address(int(i)));
    // The answer with the service's own servers fills a status line to its last byte.
    platform::DnsAnswerLine answer{platform::DnsAnswerLine::Kind::Servers, {}, {}};
    while (answer.format().size() + 1 + kMaxIpAddressText <=
           platform::TunnelStatusLine::kMaxLineBytes)
        answer.words.push_back(address(int(kMaxDnsEntries + answer.words.size())));
    ASSERT_EQ(platform::TunnelStatusLine::kMaxLineBytes - answer.format().size(), 21u);
    answer.words.push_back("2001:db8::ffff:1:353");
    ASSERT_EQ(answer.format().size(), platform::TunnelStatusLine::kMaxLineBytes);
    ASSERT_EQ(platform::DnsAnswerLine::parse(answer.format()), answer);
    pushed.insert(pushed.end(), answer.words.begin(), answer.words.end());
    const platform::DnsRequestLine longest{platform::DnsRequestLine::Kind::Set,
                                           std::string(platform::kMaxServiceNameBytes, 's'),
                                           pushed};
    const std::string line = longest.format();
    ASSERT_EQ(line.size(), helperInput::kMaxDnsLineBytes);

    const auto got = linesAfterOptions(line + "\n" + line + " \n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].droppedBytes, 0u);
    std::string why;
    EXPECT_EQ(platform::DnsRequestLine::parse(got[0].text, why), longest) << why;
    EXPECT_EQ(got[1], (inputLine{"dns ", line.size() + 1}));
    EXPECT_EQ(droppedDnsRequestAnswer(line.size() + 1),
              "dns failed the request of " + std::to_string(line.size() + 1) +
                  " bytes is longer than the tunnel helper takes (at most " +
                  std::to_string(line.size()) + ")");
}

}  // namespace
}  // namespace mirel::extension

namespace mirel::extension {
namespace {

// Refused lines reach the system log a few a minute; the others are counted
// and the count is logged once their minute has passed, or at the end.
TEST(RefusedLineLog, LogsABurstAMinuteAndCountsTheRest) {
    using Clock = refusedLineLog::Clock;
    const Clock::time_point start{std::chrono::hours(1)};
    refusedLineLog log;
    std::vector<std::string> logged;
    const auto refuse = [&](int i, Clock::time_point at) {
        for (auto& text : log.refuse("line " + std::to_string(i), at))
            logged.push_back(std::move(text));
    };
    for (int i = 0; i < 1000; ++i) refuse(i, start + std::chrono::milliseconds(i));
    ASSERT_EQ(logged.size(), refusedLineLog::kBurst);
    EXPECT_EQ(logged.front(), "line 0");
    EXPECT_EQ(logged.back(), "line 9");
    EXPECT_FALSE(log.leftOut(start + 59s));
    EXPECT_EQ(log.leftOut(start + 60s),
              "Extension app: 990 more refused input lines not logged (at most 10 a minute are)");
    EXPECT_FALSE(log.leftOut(start + 61s));  // said once

    // A line after the minute starts the next one; a count still owed comes first.
    logged.clear();
    for (int i = 0; i < 12; ++i) refuse(i, start + 70s);
    refuse(12, start + 130s);
    EXPECT_EQ(logged.size(), refusedLineLog::kBurst + 2);
    EXPECT_EQ(logged[refusedLineLog::kBurst], leftOutLinesLogLine(2));
    EXPECT_EQ(logged.back(), "line 12");

    // At the end whatever was counted is said, however recent.
    for (int i = 0; i < 10; ++i) refuse(i, start + 131s);
    EXPECT_FALSE(log.leftOut(start + 132s));
    EXPECT_EQ(log.leftOut(Clock::time_point::max()), leftOutLinesLogLine(1));
    EXPECT_EQ(leftOutLinesLogLine(1),
              "Extension app: 1 more refused input line not logged (at most 10 a minute are)");
}

}  // namespace
}  // namespace mirel::extension
