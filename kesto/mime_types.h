#pragma once

#include <string>

namespace kesto {

// MIME type of a path's extension: the host's registry (/etc/mime.types) first,
// then the client's own table (lower-cased lookup); empty when neither knows it.
std::string TypeByExtension(const std::string& path);

// The extension of the last path element, dot included; empty without a dot.
std::string extensionOf(const std::string& path);
// The host registry's type for `ext` (dot included), empty when none.
std::string hostMimeType(const std::string& ext);
// The client table's type for `ext` (lower-cased first), empty when none.
std::string tableMimeType(const std::string& ext);
// Number of entries of the client table.
std::size_t mimeTableSize();

}  // namespace kesto
