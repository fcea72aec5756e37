#pragma once

#include <functional>
#include <string>
#include <thread>

namespace mirel {

// Runs `fn` on a new thread named after the task. Any exception that escapes
// `fn` is caught and logged with the task's name; it never ends the process.
//
// The returned thread is joinable: the caller joins it or detaches it.
std::thread spawn(std::string name, std::function<void()> fn);

// spawn() and detach: for tasks whose end is tracked otherwise (a WaitGroup,
// a queue, a Signal).
void spawnDetached(std::string name, std::function<void()> fn);

// Runs `fn` on the calling thread with the same exception guard as spawn().
// Returns false if `fn` threw.
bool runGuarded(const std::string& name, const std::function<void()>& fn);

}  // namespace mirel
