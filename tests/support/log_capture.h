#pragma once

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "mirel/base/logger.h"

namespace mirel::testing {

// Sends the core's log lines to a temporary file for the test's duration.
class LogCapture {
  public:
    LogCapture() {
        char path[] = "/tmp/mirel_log_XXXXXX";
        const int fd = mkstemp(path);
        ::close(fd);
        path_ = path;
        initKestoLogger(LogDebug, LogFile::open(path_));
    }
    ~LogCapture() {
        resetFileLoggers();
        ::unlink(path_.c_str());
    }
    // Does a line at `level` ("INFO : ", "ERROR: ") carry `message`? Returns its
    // position in the text, npos when none does.
    size_t find(const std::string& level, const std::string& message) const {
        const std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            const std::string line = all.substr(start, end - start);
            if (line.rfind(level, 0) == 0 && line.size() >= message.size() &&
                line.compare(line.size() - message.size(), message.size(), message) == 0) {
                return start;
            }
            start = end + 1;
        }
        return std::string::npos;
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::string path_;
};

}  // namespace mirel::testing
