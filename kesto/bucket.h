#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kesto/body.h"
#include "kesto/errors.h"
#include "kesto/listing.h"
#include "kesto/options.h"
#include "kesto/url_maker.h"

namespace kesto {

class Client;
struct Config;

struct PutObjectRequest {
    std::string ObjectKey;
    Body* Reader = nullptr;
};

struct AppendObjectRequest {
    std::string ObjectKey;
    Body* Reader = nullptr;
    std::int64_t Position = 0;
};

struct AppendObjectResult {
    std::int64_t NextPosition = 0;
    std::uint64_t CRC = 0;
};

// One bucket of one client. A value: copies share the client, which the handle
// keeps alive for as long as an operation runs. Every operation makes exactly
// one request (same-host redirects aside) and may run on any thread.
class Bucket {
  public:
    Bucket(std::shared_ptr<kesto::Client> client, std::string bucketName)
        : Client(std::move(client)), BucketName(std::move(bucketName)) {}

    // Stores the file's bytes as they are at open (its size then) under
    // `objectKey`. The service's CRC-64 must match and the status must be 200.
    Error PutObjectFromFile(const std::string& objectKey, const std::string& filePath,
                            const std::vector<Option>& options = {});
    Error DoPutObject(const PutObjectRequest& request, const std::vector<Option>& options,
                      Response* response);

    // Appends `reader` at `appendPosition`; returns the next position (the given
    // one, unchanged, on error).
    std::pair<std::int64_t, Error> AppendObject(const std::string& objectKey, Body& reader,
                                                std::int64_t appendPosition,
                                                const std::vector<Option>& options = {});
    Error DoAppendObject(const AppendObjectRequest& request, const std::vector<Option>& options,
                         AppendObjectResult* result);

    // One page of the objects whose names begin with the kesto::Prefix option.
    Error ListObjects(const std::vector<Option>& options, ListObjectsResult* result);

    Error do_(const std::string& method, const std::string& objectName, const Params& params,
              const std::vector<Option>& options, Body* data, Response* response);
    const Config& getConfig() const;

    std::shared_ptr<kesto::Client> Client;
    std::string BucketName;
};

// Options with a Content-Type chosen from the keys' extensions (first known
// wins, else "application/octet-stream") placed before the given ones.
std::vector<Option> addContentType(const std::vector<Option>& options,
                                   const std::vector<std::string>& keys);

// Bucket names become part of a host name: 3 to 63 of a-z, 0-9 and '-', starting
// and ending with a letter or digit.
bool isValidBucketName(const std::string& name);
// Refused object names: empty, "." or "..", or holding a control character.
bool isValidObjectName(const std::string& name);

}  // namespace kesto
