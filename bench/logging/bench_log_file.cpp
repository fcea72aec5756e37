// The cost of one log line in a file: the lock, the check that the file is
// still the one at the path, and the write; and the same with a second
// process writing the file meanwhile.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mirel/base/logger.h"

namespace fs = std::filesystem;

namespace {

fs::path scratchLog(const char* name) {
    const fs::path dir =
        fs::temp_directory_path() / ("mirel-bench-log-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    return dir / "agent.log";
}

const std::string kLine =
    "DEBUG: 2020/03/03 21:05:09 Controller: client ==> server {\"requestId\": "
    "\"6b1f3c2a-7d5e-11ea-bc55-0242ac130003\", \"code\": 200}\n";

// Appends with the file's cap: cuts come now and then, as in a long run.
void BM_AppendLine(benchmark::State& state) {
    const fs::path path = scratchLog("alone");
    auto file = mirel::LogFile::open(path.string(), std::uint64_t{1} << 20);
    for (auto _ : state) file->append(kLine);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
    file.reset();
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_AppendLine);

// Another process appends to the same file as fast as it can meanwhile.
void BM_AppendLineBesideAnotherWriter(benchmark::State& state) {
    const fs::path path = scratchLog("shared");
    const pid_t other = ::fork();
    if (other == 0) {
        auto file = mirel::LogFile::open(path.string(), std::uint64_t{1} << 20);
        for (int i = 0; file && i < 50'000'000; ++i) file->append(kLine);
        ::_exit(0);
    }
    auto file = mirel::LogFile::open(path.string(), std::uint64_t{1} << 20);
    for (auto _ : state) file->append(kLine);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
    if (other > 0) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
    file.reset();
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_AppendLineBesideAnotherWriter);

}  // namespace
