#pragma once

#include <initializer_list>

namespace mirel::platform {

// Raises capabilities from the calling thread's permitted set into its
// effective set for as long as it lives, then lowers them again. A program
// that holds a capability in its permitted set alone (the tunnel helper's
// file capabilities) so uses it only around the one step that needs it. A
// capability the thread does not have in its permitted set is left alone (the
// step then fails as it would without it); one already effective stays so.
// Capabilities belong to threads: create, use and destroy it on one thread.
class RaisedCapabilities {
  public:
    explicit RaisedCapabilities(std::initializer_list<int> capabilities);
    ~RaisedCapabilities();
    RaisedCapabilities(const RaisedCapabilities&) = delete;
    RaisedCapabilities& operator=(const RaisedCapabilities&) = delete;

  private:
    unsigned long long raised_ = 0;  // bit N: capability N was raised here
};

}  // namespace mirel::platform
