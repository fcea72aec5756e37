/*
 * Maps a path's extension to a MIME type using two lazily built, process-wide tables: the host
 * registry parsed from /etc/mime.types and the client's compiled-in table. TypeByExtension gets
 * the extension from extensionOf, tries hostMimeType first and falls back to tableMimeType, so a
 * host entry overrides the built-in one for the same extension. Both tables are function-local
 * statics, built on first use and never rebuilt.
 */
#include "kesto/mime_types.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace kesto {
namespace {

using MimeMap = std::unordered_map<std::string, std::string>;

const MimeMap& clientTable() {
    static const MimeMap table = {
#include "kesto/mime_table.inc"
    };
    return table;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host registry, read once; later edits of the files are not seen.
const MimeMap& hostTable() {
    // Each line is "type ext ext ...". Every extension is stored as "." plus its lower-cased form
    // so lookups that include the dot match. emplace keeps the first type seen for a repeated
    // extension, and a missing file leaves the map empty.
    static const MimeMap table = [] {
        MimeMap map;
        for (const char* path : {"/etc/mime.types"}) {
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                // Everything from '#' on is dropped, so a line that is only a comment has no type
                // word and is skipped.
                const auto hash = line.find('#');
                if (hash != std::string::npos)
                    line.resize(hash);
                std::istringstream words(line);
                std::string type;
                if (!(words >> type))
                    continue;
                std::string ext;
                while (words >> ext) map.emplace("." + lower(ext), type);
            }
        }
        return map;
    }();
    return table;
}

}  // namespace

std::string extensionOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last path element is searched, so "a.b/c" gives an empty string and "x.tar.gz"
    // gives ".gz".
    const auto dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

std::string hostMimeType(const std::string& ext) {
    if (ext.empty())
        return {};
    const auto& table = hostTable();
    // The key is lower-cased here too, so ".PNG" finds the ".png" entry.
    const auto it = table.find(lower(ext));
    return it == table.end() ? std::string() : it->second;
}

std::string tableMimeType(const std::string& ext) {
    const auto& table = clientTable();
    const auto it = table.find(lower(ext));
    return it == table.end() ? std::string() : it->second;
}

std::size_t mimeTableSize() {
    return clientTable().size();
}

std::string TypeByExtension(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext.empty())
        return {};
    std::string type = hostMimeType(ext);
    if (type.empty())
        type = tableMimeType(ext);
    return type;
}

}  // namespace kesto
