#pragma once

#include <string>
#include <string_view>

namespace mirel {

// Where the request builders hand their finished messages: one controller
// connection's send path.
class controllerMessageWriter {
  public:
    virtual ~controllerMessageWriter() = default;
    // Writes one whole message (header and body). Error text on failure, empty
    // on success. Callers serialise: concurrent calls would interleave bytes.
    virtual std::string sendMessageToController(std::string_view message) = 0;
};

}  // namespace mirel
