#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace mirel::testing {

// Threads of this process whose name starts with `prefix` (the core names its
// tasks; Linux keeps 15 characters). A task's thread gone is the positive sign
// that it can do nothing more.
inline std::size_t threadsNamed(std::string_view prefix) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            ++count;
    }
    return count;
}

}  // namespace mirel::testing
