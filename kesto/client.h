#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kesto/config.h"
#include "kesto/conn.h"
#include "kesto/errors.h"

namespace kesto {

class Bucket;

// Entry object of the object-storage client: its configuration and connection.
// Immutable once New() returned; shared by every bucket handle made from it,
// and safe to use from any number of threads.
class Client : public std::enable_shared_from_this<Client> {
  public:
    std::shared_ptr<kesto::Config> Config;
    std::shared_ptr<kesto::Conn> Conn;

    // A handle on `bucketName` over this client; checks nothing, never fails.
    Bucket bucket(const std::string& bucketName);
};

// Adjusts a new client before its connection is initialised.
using ClientOption = std::function<void(Client&)>;

// Sets the security token, white space trimmed from both ends.
ClientOption SecurityToken(const std::string& token);

// Builds a client for `endpoint` with the given key pair. The endpoint must not
// be empty. A client comes back also when an error comes with it.
std::pair<std::shared_ptr<Client>, Error> New(const std::string& endpoint,
                                              const std::string& accessKeyID,
                                              const std::string& accessKeySecret,
                                              const std::vector<ClientOption>& options = {});

}  // namespace kesto
