/*
 * Provides TempDir, which makes a fresh directory under /tmp with mkdtemp, writes files into it
 * and removes it with its contents on destruction. Also provides kMinimalConfig, a small valid
 * configuration used by the agent tests.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mirel::testing {

// A directory of its own under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/mirel-agent-XXXXXX";
        // mkdtemp replaces the XXXXXX in `name` in place; on failure path_ stays empty, and the
        // destructor then removes nothing.
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        // The stream is a temporary, so it is closed and flushed before the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

  private:
    std::string path_;
};

inline const char* kMinimalConfig =
    R"({"Ip":"127.0.0.1","Port":"4433","DevType":"mac","Os":"linux","Version":"2.2.3"})";

}  // namespace mirel::testing
