// The JSON of the debug adapter's messages: a small value type, a strict parser with limits
// (a peer's message can be anything), and a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virari::dbg {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;                            // Array
    std::vector<std::pair<std::string, Json>> members;  // Object, in the order given

    Json() = default;
    Json(bool b) : kind(Bool), flag(b) {}
    Json(int v) : kind(Number), number(v) {}
    Json(std::int64_t v) : kind(Number), number(double(v)) {}
    Json(std::uint32_t v) : kind(Number), number(v) {}
    Json(double v) : kind(Number), number(v) {}
    Json(const char* s) : kind(String), text(s) {}
    Json(std::string s) : kind(String), text(std::move(s)) {}

    static Json object() {
        Json j;
        j.kind = Object;
        return j;
    }
    static Json array() {
        Json j;
        j.kind = Array;
        return j;
    }

    // A member by name; nullptr when there is none or this is no object.
    const Json* get(std::string_view key) const;
    // Sets (or replaces) a member; returns *this for chains.
    Json& set(const std::string& key, Json value);
    Json& push(Json value) {
        items.push_back(std::move(value));
        return *this;
    }

    bool is_string() const { return kind == String; }
    bool is_number() const { return kind == Number; }
    bool is_object() const { return kind == Object; }
    bool is_array() const { return kind == Array; }
    // Typed reads of a member with a fallback for a missing or mistyped one.
    std::string string_or(std::string_view key, const std::string& fallback) const;
    double number_or(std::string_view key, double fallback) const;
    // A number member as a whole number: cut towards zero and held within +-2^53 (a client may
    // send 1e300); `fallback` for a missing or mistyped one.
    std::int64_t whole_or(std::string_view key, std::int64_t fallback) const;
    // The same held within +-10^9, for counts, lines and references kept in an int.
    int small_or(std::string_view key, int fallback) const;
    bool bool_or(std::string_view key, bool fallback) const;
};

// Nesting deeper than this is refused rather than recursed into.
constexpr int JSON_MAX_DEPTH = 64;

// Parses one whole JSON text (RFC 8259: no trailing commas, no comments, strings in UTF-8 with
// their escapes).  Returns "" or what is wrong and where.
std::string parse_json(std::string_view text, Json& out);

// The compact text of a value.
std::string to_json(const Json& value);

}  // namespace virari::dbg
