/*
 * Turns a "ListBucketResult" XML body into a ListObjectsResult, then URL-decodes its text fields
 * in a separate pass. xmlUnmarshalListing fills the result and appends objects and common
 * prefixes. decodeListObjectsResult must run on that result afterwards, because keys and prefixes
 * arrive escaped. Numeric and boolean elements are optional but must parse when present.
 */
#include "kesto/listing.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>

#include "kesto/url_maker.h"

namespace kesto {
namespace {

// Strips leading and trailing spaces, tabs and line breaks: " 42\n" gives "42"; a missing or blank
// element gives "".
std::string trimmedText(const pugi::xml_node& node, const char* name) {
    std::string text = node.child(name).text().get();
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool parseInt64(const pugi::xml_node& parent, const char* name, std::int64_t* out) {
    // A missing element succeeds without touching *out, so the caller's initial value stands.
    if (!parent.child(name))
        return true;  // missing leaves the zero value
    const std::string text = trimmedText(parent, name);
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // Base-10 only; errno catches overflow (ERANGE) and the end-pointer test rejects trailing text
    // such as "12a".
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = value;
    return true;
}

bool parseBool(const pugi::xml_node& parent, const char* name, bool* out) {
    if (!parent.child(name))
        return true;
    const std::string text = trimmedText(parent, name);
    // Accepts exactly six spellings each for true and false; anything else, "yes" for example,
    // fails.
    if (text == "true" || text == "True" || text == "TRUE" || text == "1" || text == "t" ||
        text == "T") {
        *out = true;
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE" || text == "0" || text == "f" ||
        text == "F") {
        *out = false;
        return true;
    }
    return false;
}

Error invalid(const std::string& what) {
    return Error::text("kesto: invalid listing: " + what);
}

// Leaves the field unchanged on failure; the message quotes at most its first 64 characters.
bool decodeField(std::string* field, Error* error) {
    std::string decoded;
    if (!queryUnescape(*field, &decoded)) {
        *error = Error::text("invalid URL escape \"" + field->substr(0, 64) + "\"");
        return false;
    }
    *field = std::move(decoded);
    return true;
}

}  // namespace

Error xmlUnmarshalListing(const std::string& body, ListObjectsResult* result) {
    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return invalid(parsed.description());
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "ListBucketResult")
        return invalid("root element is not ListBucketResult");
    // text().get() returns "" for a missing element, so absent string fields simply stay empty.
    result->Prefix = root.child("Prefix").text().get();
    result->Marker = root.child("Marker").text().get();
    std::int64_t maxKeys = 0;
    // Checks the range before narrowing to int: a value such as 3000000000 is rejected rather than
    // truncated.
    if (!parseInt64(root, "MaxKeys", &maxKeys) || maxKeys < INT32_MIN || maxKeys > INT32_MAX) {
        return invalid("MaxKeys");
    }
    result->MaxKeys = static_cast<int>(maxKeys);
    result->Delimiter = root.child("Delimiter").text().get();
    if (!parseBool(root, "IsTruncated", &result->IsTruncated))
        return invalid("IsTruncated");
    result->NextMarker = root.child("NextMarker").text().get();
    // Appends in document order without clearing Objects, so anything already in the result is
    // kept.
    for (const pugi::xml_node contents : root.children("Contents")) {
        ObjectProperties object;
        object.Key = contents.child("Key").text().get();
        object.Type = contents.child("Type").text().get();
        // Size is optional; a missing element leaves the value the ObjectProperties was
        // constructed with.
        if (!parseInt64(contents, "Size", &object.Size))
            return invalid("Size");
        object.ETag = contents.child("ETag").text().get();
        object.Owner.ID = contents.child("Owner").child("ID").text().get();
        object.Owner.DisplayName = contents.child("Owner").child("DisplayName").text().get();
        object.LastModified = contents.child("LastModified").text().get();
        object.StorageClass = contents.child("StorageClass").text().get();
        result->Objects.push_back(std::move(object));
    }
    for (const pugi::xml_node common : root.children("CommonPrefixes")) {
        result->CommonPrefixes.emplace_back(common.child("Prefix").text().get());
    }
    return {};
}

Error decodeListObjectsResult(ListObjectsResult* result) {
    Error error;
    // Stops at the first bad escape, leaving fields before it decoded and those after it still
    // escaped.
    for (std::string* field :
         {&result->Prefix, &result->Marker, &result->Delimiter, &result->NextMarker}) {
        if (!decodeField(field, &error))
            return error;
    }
    for (auto& object : result->Objects) {
        if (!decodeField(&object.Key, &error))
            return error;
    }
    for (auto& prefix : result->CommonPrefixes) {
        if (!decodeField(&prefix, &error))
            return error;
    }
    return {};
}

}  // namespace kesto
