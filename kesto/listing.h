#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kesto/errors.h"

namespace kesto {

struct Owner {
    std::string ID;
    std::string DisplayName;
};

// One "Contents" entry of a listing.
struct ObjectProperties {
    std::string Key;
    std::string Type;
    std::int64_t Size = 0;
    std::string ETag;
    kesto::Owner Owner;
    std::string LastModified;  // as the service wrote it
    std::string StorageClass;
};

// One page of a bucket listing ("ListBucketResult").
struct ListObjectsResult {
    std::string Prefix;
    std::string Marker;
    int MaxKeys = 0;
    std::string Delimiter;
    bool IsTruncated = false;
    std::string NextMarker;
    std::vector<ObjectProperties> Objects;
    std::vector<std::string> CommonPrefixes;
};

// Decodes a listing body into `result`. Fails (with what was decoded so far)
// on a body that is not well-formed XML, whose root is not "ListBucketResult",
// or whose numbers or flags do not parse. Never throws; any input is safe.
Error xmlUnmarshalListing(const std::string& body, ListObjectsResult* result);

// URL-decodes the names of a listing asked for with encoding-type "url", in
// order Prefix, Marker, Delimiter, NextMarker, every Key, every common prefix;
// the first malformed escape ends the decoding.
Error decodeListObjectsResult(ListObjectsResult* result);

}  // namespace kesto
