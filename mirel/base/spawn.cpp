/*
 * Starts named threads whose body runs through runGuarded, which logs and swallows any exception
 * so that none reaches std::terminate.
 */
#include "mirel/base/spawn.h"

#include <pthread.h>

#include <exception>

#include "mirel/base/logger.h"

namespace mirel {

bool runGuarded(const std::string& name, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        logMessage(LogError, "Goroutine(" + name + "): uncaught exception: " + e.what());
    } catch (...) {
        logMessage(LogError, "Goroutine(" + name + "): uncaught exception of unknown type");
    }
    // Reached only after one of the two handlers has logged the exception.
    return false;
}

std::thread spawn(std::string name, std::function<void()> fn) {
    // The whole name is kept for log lines; only the thread's own name is cut.
    return std::thread([name = std::move(name), fn = std::move(fn)] {
        // Linux limits thread names to 15 characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        runGuarded(name, fn);
    });
}

void spawnDetached(std::string name, std::function<void()> fn) {
    spawn(std::move(name), std::move(fn)).detach();
}

}  // namespace mirel
