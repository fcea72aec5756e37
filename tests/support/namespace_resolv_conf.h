#pragma once

// The resolver file of a test's network namespace (header-only): `ip netns
// exec NAME` mounts /etc/netns/NAME/resolv.conf over /etc/resolv.conf, so a
// program started that way reads and writes this file as its own.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/netns.h"

namespace mirel::test {

// The whole file, byte for byte (empty when it cannot be read).
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// /etc/netns/<namespace>/resolv.conf with `text`, removed with the object.
class NamespaceResolvConf {
  public:
    NamespaceResolvConf(const NetNamespace& ns, const std::string& text)
        : dir_("/etc/netns/" + ns.name()), path_(dir_ + "/resolv.conf") {
        ::mkdir("/etc/netns", 0755);
        ::mkdir(dir_.c_str(), 0755);
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~NamespaceResolvConf() { runProgram({"rm", "-rf", dir_}); }
    NamespaceResolvConf(const NamespaceResolvConf&) = delete;
    NamespaceResolvConf& operator=(const NamespaceResolvConf&) = delete;

    const std::string& path() const { return path_; }
    std::string contents() const { return readWholeFile(path_); }

  private:
    std::string dir_, path_;
};

}  // namespace mirel::test
