#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "extension/helper_input.h"
#include "mirel/base/unique_fd.h"

namespace mirel::extension {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    void send(const std::string& text) {
        ASSERT_EQ(::write(write.get(), text.data(), text.size()), ssize_t(text.size()));
    }
    UniqueFd read, write;
};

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
    EXPECT_EQ(lines, (std::vector<std::string>{"stop 12", "status"}));
    pipe.send("sto");
    EXPECT_TRUE(input.readyLines(ended).empty());
    pipe.write.reset();
    lines = input.readyLines(ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines, std::vector<std::string>{"sto"});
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
