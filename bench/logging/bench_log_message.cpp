// The cost of one core log line from the caller's text to agent.log: masking
// the secrets, making it one line of shown characters, and the append.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mirel/base/logger.h"

namespace fs = std::filesystem;

namespace {

// A short status line, as most lines are.
const std::string kStatusLine = "Agent: client <== server -- heartBeatResponse";

// A controller body logged whole at debug level, as every received message is.
std::string controllerBody() {
    std::string body = R"({"action": "ConfigRouteEntriesRequest", "requestId": )"
                       R"("6b1f3c2a-7d5e-11ea-bc55-0242ac130003", "routeEntries": [)";
    for (int i = 0; i < 40; ++i)
        body += (i ? ", " : "") + ("\"10." + std::to_string(i) + ".0.0/16\"");
    body += R"(], "dnsAddress": "10.8.0.53,10.8.0.54", "key": "0123456789abcdef"})";
    return "Agent: receive Packet -- sequence: 7, command: 9, content: " + body;
}

void logLines(benchmark::State& state, const std::string& message) {
    const fs::path dir =
        fs::temp_directory_path() / ("mirel-bench-message-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    mirel::initKestoLogger(mirel::LogDebug, mirel::LogFile::open((dir / "agent.log").string(),
                                                                 std::uint64_t{1} << 20));
    for (auto _ : state) mirel::logMessage(mirel::LogDebug, message);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    mirel::resetFileLoggers();
    fs::remove_all(dir);
}

void BM_LogStatusLine(benchmark::State& state) {
    logLines(state, kStatusLine);
}
BENCHMARK(BM_LogStatusLine);

void BM_LogControllerBody(benchmark::State& state) {
    logLines(state, controllerBody());
}
BENCHMARK(BM_LogControllerBody);

}  // namespace
