/*
 * Checks bucket and object names, picks a Content-Type from key extensions, and turns each bucket
 * operation into one call on the client's connection. Puts go through do_, which checks the bucket
 * name and turns options into headers first. Appends build their own query and headers, call the
 * connection directly, then read the next position from a response header. Listing asks for URL
 * encoding and decodes the parsed result afterwards.
 */
#include "kesto/bucket.h"

#include <cerrno>
#include <cstdlib>

#include "kesto/client.h"
#include "kesto/mime_types.h"

namespace kesto {
namespace {

Error invalidBucket(const std::string& name) {
    if (name.empty())
        return Error::text("kesto: bucket name is empty");
    return Error::text("kesto: invalid bucket name \"" + name + "\"");
}

Error invalidObject() {
    return Error::text("kesto: invalid object name");
}

}  // namespace

bool isValidBucketName(const std::string& name) {
    // Example: "my-bucket" passes, while "ab" is too short, "My-Bucket" has upper case and "-abc"
    // starts with a hyphen. Only ASCII lower case, digits and '-' get through the loop.
    if (name.size() < 3 || name.size() > 63)
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return name.front() != '-' && name.back() != '-';
}

bool isValidObjectName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // The unsigned cast keeps bytes above 0x7F, as in UTF-8 names, from being negative, so
        // they pass; only C0 controls and DEL are refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::vector<Option> addContentType(const std::vector<Option>& options,
                                   const std::vector<std::string>& keys) {
    std::string type;
    // The first key whose extension TypeByExtension knows decides; later keys are not looked at.
    for (const auto& key : keys) {
        type = TypeByExtension(key);
        if (!type.empty())
            break;
    }
    if (type.empty())
        type = "application/octet-stream";
    std::vector<Option> out;
    out.reserve(options.size() + 1);
    out.push_back(ContentType(type));
    out.insert(out.end(), options.begin(), options.end());
    return out;
}

const Config& Bucket::getConfig() const {
    return *Client->Config;
}

Error Bucket::do_(const std::string& method, const std::string& objectName, const Params& params,
                  const std::vector<Option>& options, Body* data, Response* response) {
    if (!isValidBucketName(BucketName))
        return invalidBucket(BucketName);
    std::map<std::string, std::string> headers;
    // A non-empty failure text from handleOptions ends the call before any request is made.
    const std::string failure = handleOptions(headers, options);
    if (!failure.empty())
        return Error::text(failure);
    return Client->Conn->Do(method, BucketName, objectName, params, headers, data, 0, response);
}

Error Bucket::PutObjectFromFile(const std::string& objectKey, const std::string& filePath,
                                const std::vector<Option>& options) {
    std::string failure;
    // Opening here makes a missing or non-regular file fail before any request. The FileBody lives
    // until DoPutObject returns, because the request holds only a raw pointer to it.
    auto file = FileBody::open(filePath, &failure);
    if (!file)
        return Error::text(failure);
    Response response;
    // Content-Type comes from the file path's extension first, then the key's, so DoPutObject
    // finds it set and does not choose again.
    return DoPutObject(PutObjectRequest{objectKey, file.get()},
                       addContentType(options, {filePath, objectKey}), &response);
}

Error Bucket::DoPutObject(const PutObjectRequest& request, const std::vector<Option>& givenOptions,
                          Response* response) {
    if (!isValidObjectName(request.ObjectKey))
        return invalidObject();
    std::vector<Option> options = givenOptions;
    std::string ignored;
    // Only when the caller gave no Content-Type is one derived from the key.
    if (!isOptionSet(options, "Content-Type", nullptr, &ignored))
        options = addContentType(options, {request.ObjectKey});
    Error error = do_("PUT", request.ObjectKey, {}, options, request.Reader, response);
    if (error)
        return error;
    // checkCRC runs before the status check, so a CRC error is returned ahead of any status error.
    if (getConfig().IsEnableCRC) {
        error = checkCRC(*response, "DoPutObject");
        if (error)
            return error;
    }
    return checkRespCode(response->StatusCode, {200});
}

std::pair<std::int64_t, Error> Bucket::AppendObject(const std::string& objectKey, Body& reader,
                                                    std::int64_t appendPosition,
                                                    const std::vector<Option>& options) {
    AppendObjectResult result;
    Error error =
        DoAppendObject(AppendObjectRequest{objectKey, &reader, appendPosition}, options, &result);
    if (error)
        return {appendPosition, error};
    return {result.NextPosition, Error()};
}

Error Bucket::DoAppendObject(const AppendObjectRequest& request, const std::vector<Option>& options,
                             AppendObjectResult* result) {
    if (!isValidBucketName(BucketName))
        return invalidBucket(BucketName);
    if (!isValidObjectName(request.ObjectKey))
        return invalidObject();
    // The query carries append with no value and the start position, for example position=0 for a
    // new object.
    const Params params = {{"append", std::nullopt},
                           {"position", std::to_string(request.Position)}};
    std::map<std::string, std::string> headers;
    handleOptions(headers, addContentType(options, {request.ObjectKey}));
    Response response;
    Error error = Client->Conn->Do("POST", BucketName, request.ObjectKey, params, headers,
                                   request.Reader, 0, &response);
    if (error)
        return error;
    const std::string next = response.Headers.get("X-Kesto-Next-Append-Position");
    char* end = nullptr;
    errno = 0;
    // The header must be a whole base-10 number in range. "1024" gives 1024, while an empty,
    // partial ("12x") or overflowing value gives 0.
    const long long position = std::strtoll(next.c_str(), &end, 10);
    result->NextPosition = (!next.empty() && *end == '\0' && errno == 0) ? position : 0;
    result->CRC = response.ServerCRC;
    return {};
}

Error Bucket::ListObjects(const std::vector<Option>& options, ListObjectsResult* result) {
    std::vector<Option> options2 = options;
    // URL encoding is always requested, so names come back encoded and decodeListObjectsResult
    // undoes it after parsing.
    options2.push_back(EncodingType("url"));
    std::string failure;
    const Params params = getRawParams(options2, &failure);
    if (!failure.empty())
        return Error::text(failure);
    Response response;
    Error error = do_("GET", "", params, options2, nullptr, &response);
    if (error)
        return error;
    error = xmlUnmarshalListing(response.Body, result);
    if (error)
        return error;
    return decodeListObjectsResult(result);
}

}  // namespace kesto
