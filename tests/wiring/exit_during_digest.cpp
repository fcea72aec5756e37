// A process with the core loaded ends while tasks of the core are still inside
// a digest (as the log service's probe is when the user quits during its
// retries). The exit lingers in a handler registered before any other (before
// the core's own start-up), so after every later exit handler has run, the
// tasks keep hashing and the handler itself takes one more digest: the process
// must end with status 0, neither a crash nor a digest that came out wrong.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "mirel/base/digest.h"
#include "mirel/mirel_api.h"

namespace {

constexpr int kWrongDigest = 3;
// The digest taken before the exit began; never freed, so the exit handlers
// that run before linger() leave it in place.
const std::string* expected = nullptr;

std::string digestOfTheExit() {
    return mirel::hmacSha1("probe-key", "signed while the process exits");
}

void linger() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (expected == nullptr || digestOfTheExit() != *expected)
        ::_exit(kWrongDigest);
}

// Ahead of every static initialiser of the program, the core's included.
__attribute__((constructor(101))) void lingerLast() {
    std::atexit(linger);
}

}  // namespace

int main() {
    // The exported operations bring the core's start-up with them.
    if (mirel::SetTimeout(20).find("200") == std::string::npos)
        return 2;
    expected = new std::string(digestOfTheExit());
    for (int task = 0; task < 4; ++task)
        std::thread([task] {
            for (std::size_t i = 0;; ++i) mirel::hmacSha1("probe-key", std::to_string(task + i));
        }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
