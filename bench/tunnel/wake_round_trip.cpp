// The floor under the latency a tunnel adds to a ping on this machine: one
// thread wakes another on a different processor and is woken back, after the
// processors have idled as long as between two pings. A tunnel in user space
// pays at least two such wake-ups per round trip (its reader and its
// receiver); where they cost tens of microseconds (virtual machines whose idle
// processors halt), no tunnel adds less.
// Usage: wake_round_trip [idle µs between round trips, default 5000]
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 300;

// The first two processors this process may run on, or -1 when there is one.
std::pair<int, int> twoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int found[2] = {-1, -1};
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            found[count++] = cpu;
    return {found[0], found[1]};
}

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void wait(int fd) {
    std::uint64_t value = 0;
    while (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
    }
}

void wake(int fd) {
    const std::uint64_t one = 1;
    while (write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long idle = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
    const auto [first, second] = twoProcessors();
    if (second < 0) {
        std::puts("- -");  // one processor: nothing to cross
        return 0;
    }
    const int ping = eventfd(0, EFD_CLOEXEC);
    const int pong = eventfd(0, EFD_CLOEXEC);
    if (ping < 0 || pong < 0)
        return 1;
    std::thread echo([&, cpu = second] {
        pinTo(cpu);
        for (int i = 0; i < kRounds; ++i) {
            wait(ping);
            wake(pong);
        }
    });
    pinTo(first);
    std::vector<double> micros;
    micros.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(idle));
        const auto start = std::chrono::steady_clock::now();
        wake(ping);
        wait(pong);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    echo.join();
    close(ping);
    close(pong);
    std::sort(micros.begin(), micros.end());
    // p50 and p99 in µs, as the throughput script prints them.
    std::printf("%.0f %.0f\n", micros[kRounds / 2], micros[kRounds * 99 / 100]);
    return 0;
}
