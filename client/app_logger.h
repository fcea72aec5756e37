#pragma once

#include <string>

namespace mirel::client {

// Where the program's own log lines go: the agent's "app.log".
class AppLogSink {
  public:
    virtual ~AppLogSink() = default;
    // Writes `message` to "app.log": level 1 error, 2 info, 3 debug. The line
    // shows each control character of it as '?', so a peer's text may be
    // passed as it came.
    virtual void AppLog(int level, const std::string& message) = 0;
};

// What a window's component logs through: the three levels by name. A small
// value; the sink must outlive every copy.
class AppLogger {
  public:
    explicit AppLogger(AppLogSink& sink) : sink_(&sink) {}

    void error(const std::string& message) const { sink_->AppLog(1, message); }
    void info(const std::string& message) const { sink_->AppLog(2, message); }
    void debug(const std::string& message) const { sink_->AppLog(3, message); }

  private:
    AppLogSink* sink_;
};

}  // namespace mirel::client
