#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirel {

// Decodes one JSON object into plain fields with the habits of the peers'
// decoder: a key matches ignoring case (an exact match wins), unknown keys are
// ignored, a missing key or a null leaves the field as it was, and a value of the
// wrong type (or an integer out of range) fails the whole decode.
//
// Usage: JsonObjectReader r(text); r.get("code", code); ...; if (!r.ok()) ...
// After a failure further get() calls do nothing. error() names the first fault.
class JsonObjectReader {
  public:
    explicit JsonObjectReader(std::string_view text);
    explicit JsonObjectReader(const char* text) : JsonObjectReader(std::string_view(text)) {}
    explicit JsonObjectReader(const std::string& text) : JsonObjectReader(std::string_view(text)) {}
    explicit JsonObjectReader(const nlohmann::json& object);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // True when the key is present (ignoring case) and not null.
    bool has(std::string_view key) const;

    void get(std::string_view key, std::string& out);
    void get(std::string_view key, std::int64_t& out);
    void get(std::string_view key, std::int32_t& out);
    void get(std::string_view key, std::uint32_t& out);
    void get(std::string_view key, std::uint16_t& out);
    void get(std::string_view key, double& out);
    void get(std::string_view key, float& out);
    void get(std::string_view key, bool& out);
    void get(std::string_view key, std::vector<std::string>& out);
    void get(std::string_view key, std::map<std::string, std::string>& out);
    // A nested object: std::nullopt when absent or null; a non-object fails.
    std::optional<JsonObjectReader> object(std::string_view key);
    // The raw JSON value of a key, or nullptr when absent.
    const nlohmann::json* find(std::string_view key) const;

    void fail(std::string message);

  private:
    template <typename Int>
    void getInteger(std::string_view key, Int& out);

    nlohmann::json root_;
    std::string error_;
};

}  // namespace mirel
