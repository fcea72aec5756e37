// Masking runs on every log line, including whole controller messages and the
// helper's start options. Where the JSON reader reads the text, it reads the
// masked text too, with the same members, and finds no secret value in it:
// every member of a secret name (at any depth, and in JSON quoted inside a
// string) holds the mask alone. Only a text whose quoted JSON is cut short
// inside a secret ends at that secret's mask instead, and a member name that
// holds quoted JSON itself may be masked inside.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"

using nlohmann::json;

namespace {

constexpr const char* kMask = "********";

bool isSecretName(std::string_view key) {
    const auto names = mirel::secretKeyNames();
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return name.size() == key.size() &&
               std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    });
}

json read(std::string_view text) {
    // The reader ends its input at a NUL; such a text is left to the idempotence check.
    if (text.find('\0') != std::string_view::npos)
        return json::value_t::discarded;
    return json::parse(text.begin(), text.end(), nullptr, false);
}

// `masked` is `plain` with the value of every secret member masked and nothing
// else changed, but for strings that hold quoted JSON, judged the same way once more.
bool maskedAlike(const json& plain, const json& masked, bool quoted) {
    if (plain.is_object()) {
        if (!masked.is_object())
            return false;
        bool keysKept = true;
        for (const auto& [key, value] : plain.items()) {
            const auto it = masked.find(key);
            if (it == masked.end()) {
                // Only a name that holds quoted JSON itself is masked inside.
                if (key.find('"') == std::string::npos)
                    return false;
                keysKept = false;
                continue;
            }
            if (isSecretName(key) ? *it != kMask : !maskedAlike(value, *it, quoted))
                return false;
        }
        return !keysKept || masked.size() == plain.size();
    }
    if (plain.is_array()) {
        if (!masked.is_array() || masked.size() != plain.size())
            return false;
        for (std::size_t i = 0; i < plain.size(); ++i)
            if (!maskedAlike(plain[i], masked[i], quoted))
                return false;
        return true;
    }
    if (plain.is_string() && masked.is_string() && plain != masked) {
        // A string the masking changed holds quoted JSON, once deep at most: its
        // secrets are masked and the rest is kept. A string that is no JSON is
        // nothing the reader reads.
        const json inner = read(plain.get_ref<const std::string&>());
        if (quoted || inner.is_discarded() || !inner.is_structured())
            return true;
        const json innerMasked = read(masked.get_ref<const std::string&>());
        return !innerMasked.is_discarded() && maskedAlike(inner, innerMasked, true);
    }
    return plain == masked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string masked = mirel::hideSecretField(text);
    // Masking a masked text changes nothing more.
    if (mirel::hideSecretField(masked) != masked)
        __builtin_trap();
    const json plain = read(text);
    if (plain.is_discarded())
        return 0;
    const json maskedRead = read(masked);
    if (!maskedRead.is_discarded()) {
        if (!maskedAlike(plain, maskedRead, false))
            __builtin_trap();
        return 0;
    }
    // The masked text reads as JSON unless a secret's value never ends where the
    // masking looks for its end (quoted JSON cut short): then nothing after the
    // mask is kept, and the text ends with it.
    if (!masked.ends_with(std::string(kMask) + "\"") &&
        !masked.ends_with(std::string(kMask) + "\\\""))
        __builtin_trap();
    return 0;
}
