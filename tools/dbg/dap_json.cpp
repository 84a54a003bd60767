/*
 * Reads JSON text into a tree of Json values, looks members up with fallbacks, and writes a tree
 * back as text on one line. Parsing is recursive descent over one shared position: value() picks
 * the form from the first byte, and object() and array() call it again one level deeper. The first
 * failure leaves its message in the parser and false travels up through the callers. Writing
 * mirrors this recursion, and repairs text that is not UTF-8 on the way out, whereas the parser
 * refuses it.
 */
#include "tools/dbg/dap_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace virari::dbg {

// The first member of that name wins if the text held duplicates. The pointer refers into
// `members`, so adding a member may invalidate it.
const Json* Json::get(std::string_view key) const {
    if (kind != Object) return nullptr;
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

// Turns a value of another kind into an object. An existing member is replaced where it stands, a
// new one goes to the end, so the written order is the order of first insertion.
Json& Json::set(const std::string& key, Json value) {
    kind = Object;
    for (auto& [name, old] : members)
        if (name == key) {
            old = std::move(value);
            return *this;
        }
    members.emplace_back(key, std::move(value));
    return *this;
}

std::string Json::string_or(std::string_view key, const std::string& fallback) const {
    const Json* v = get(key);
    return v && v->kind == String ? v->text : fallback;
}

double Json::number_or(std::string_view key, double fallback) const {
    const Json* v = get(key);
    return v && v->kind == Number ? v->number : fallback;
}

// Clamping comes before the conversion because casting a double beyond the range of int64 is
// undefined: 1e300 gives 2^53. Fractions are cut toward zero, so -2.7 gives -2.
std::int64_t Json::whole_or(std::string_view key, std::int64_t fallback) const {
    const Json* v = get(key);
    if (!v || v->kind != Number) return fallback;
    constexpr double LIMIT = 9007199254740992.0;  // 2^53
    return std::int64_t(std::trunc(std::clamp(v->number, -LIMIT, LIMIT)));
}

// The clamp makes the narrowing to int fit, and it applies to the fallback as well: 5000000000
// becomes 1000000000.
int Json::small_or(std::string_view key, int fallback) const {
    return int(std::clamp<std::int64_t>(whole_or(key, fallback), -1000000000, 1000000000));
}

bool Json::bool_or(std::string_view key, bool fallback) const {
    const Json* v = get(key);
    return v && v->kind == Bool ? v->flag : fallback;
}

namespace {

// `at` is the next unread byte and never passes the end of `in`, which the subtractions and substr
// calls below rely on. `in` is only a view, so the text must outlive the parser.
struct Parser {
    std::string_view in;
    std::size_t at = 0;
    std::string error;

    // Only the first error is kept, as it is the one nearest the cause. Returning false lets
    // callers report and leave in one statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at byte " + std::to_string(at);
        return false;
    }

    void blanks() {
        while (at < in.size() &&
               (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r'))
            ++at;
    }

    // Matches a prefix only: for "truex" this succeeds, and the caller then trips over the
    // leftover "x".
    bool literal(std::string_view word) {
        if (in.substr(at, word.size()) != word) return fail("unknown word");
        at += word.size();
        return true;
    }

    static int hex_digit(char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    }

    bool hex4(std::uint32_t& v) {
        if (in.size() - at < 4) return fail("short \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(in[at++]);
            if (d < 0) return fail("bad \\u escape");
            v = v << 4 | std::uint32_t(d);
        }
        return true;
    }

    // Takes 6 bits per continuation byte, the rest in the lead byte. For example, 0xE9 becomes C3
    // A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    static void put_utf8(std::string& s, std::uint32_t c) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 0x3F));
            s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
        }
    }

    // One UTF-8 sequence copied as it is, after checking that it is well formed.
    bool utf8(std::string& s) {
        // Continuation bytes (80 to BF) cannot lead, C0 and C1 could only start overlong forms,
        // and leads above F4 lie past the last code point; all of them give -1.
        const auto lead = static_cast<unsigned char>(in[at]);
        const int extra = lead >= 0xF0 && lead <= 0xF4   ? 3
                          : lead >= 0xE0 && lead <= 0xEF ? 2
                          : lead >= 0xC2 && lead <= 0xDF ? 1
                                                         : -1;
        // The lead byte and its `extra` followers must all be present. Neither `s` nor `at`
        // changes until every check has passed, which valid_utf8 needs to fall back on a single
        // byte.
        if (extra < 0 || in.size() - at <= std::size_t(extra)) return fail("bad UTF-8");
        for (int i = 1; i <= extra; ++i)
            if ((static_cast<unsigned char>(in[at + std::size_t(i)]) & 0xC0) != 0x80)
                return fail("bad UTF-8");
        s.append(in.substr(at, std::size_t(extra) + 1));
        at += std::size_t(extra) + 1;
        return true;
    }

    // Called with `at` on the opening quote, and leaves it after the closing one. Decoded text is
    // appended to `s`, so the caller passes an empty string.
    bool string(std::string& s) {
        ++at;  // the opening quote
        for (;;) {
            if (at >= in.size()) return fail("unterminated string");
            const char c = in[at];
            if (c == '"') {
                ++at;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
            // utf8 moves `at` past the whole sequence itself, hence the continue before the
            // increment below.
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            ++at;
            if (c != '\\') {
                s += c;
                continue;
            }
            if (at >= in.size()) return fail("unterminated string");
            const char e = in[at++];
            switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    std::uint32_t c1 = 0;
                    if (!hex4(c1)) return false;
                    if (c1 >= 0xD800 && c1 < 0xDC00) {  // a surrogate pair's first half
                        std::uint32_t c2 = 0;
                        if (in.substr(at, 2) != "\\u") return fail("lone surrogate");
                        at += 2;
                        if (!hex4(c2)) return false;
                        if (c2 < 0xDC00 || c2 > 0xDFFF) return fail("lone surrogate");
                        // Each half carries 10 bits, offset by 0x10000. D83D DE00 gives 0x10000 +
                        // (0x3D << 10) + 0x200 = 0x1F600.
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
                        return fail("lone surrogate");
                    }
                    put_utf8(s, c1);
                    break;
                }
                default: return fail("bad escape");
            }
        }
    }

    // The grammar is checked by hand because strtod accepts more than JSON does, such as "inf",
    // hexadecimal and leading blanks. strtod then only converts the span already approved.
    bool number(double& v) {
        const std::size_t start = at;
        if (at < in.size() && in[at] == '-') ++at;
        auto digits = [&] {
            const std::size_t from = at;
            while (at < in.size() && in[at] >= '0' && in[at] <= '9') ++at;
            return at - from;
        };
        const std::size_t first = at;
        const std::size_t whole = digits();
        // At least one digit is needed, and a leading zero must stand alone: "0" and "0.5" pass,
        // "01" and "-" do not.
        if (whole == 0 || (whole > 1 && in[first] == '0')) return fail("bad number");
        if (at < in.size() && in[at] == '.') {
            ++at;
            if (digits() == 0) return fail("bad number");
        }
        if (at < in.size() && (in[at] == 'e' || in[at] == 'E')) {
            ++at;
            if (at < in.size() && (in[at] == '+' || in[at] == '-')) ++at;
            if (digits() == 0) return fail("bad number");
        }
        // Copied because strtod needs a terminating zero, which a view does not promise.
        const std::string text(in.substr(start, at - start));
        v = std::strtod(text.c_str(), nullptr);
        // An exponent too large, as in 1e999, converts to infinity and is refused here, so parsed
        // numbers are always finite.
        if (!std::isfinite(v)) return fail("number out of range");
        return true;
    }

    // The depth limit bounds the recursion, so deeply nested input ends in an error instead of
    // exhausting the stack. A value exactly at the limit still passes.
    bool value(Json& out, int depth) {
        if (depth > JSON_MAX_DEPTH) return fail("nested too deeply");
        blanks();
        if (at >= in.size()) return fail("missing value");
        const char c = in[at];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        if (c == 't') return out = Json(true), literal("true");
        if (c == 'f') return out = Json(false), literal("false");
        if (c == 'n') return out = Json(), literal("null");
        // Whatever matched no other form is tried as a number, so a stray character is reported as
        // "bad number".
        out.kind = Json::Number;
        return number(out.number);
    }

    bool object(Json& out, int depth) {
        out = Json::object();
        ++at;
        blanks();
        if (at < in.size() && in[at] == '}') return ++at, true;
        for (;;) {
            // Reached again after each comma, so a name must follow it: {"a":1,} fails here.
            blanks();
            if (at >= in.size() || in[at] != '"') return fail("expected a member name");
            std::string name;
            if (!string(name)) return false;
            blanks();
            if (at >= in.size() || in[at] != ':') return fail("expected ':'");
            ++at;
            Json v;
            if (!value(v, depth + 1)) return false;
            // Duplicate names are all kept, in the order of the text.
            out.members.emplace_back(std::move(name), std::move(v));
            blanks();
            if (at < in.size() && in[at] == ',') {
                ++at;
                continue;
            }
            if (at < in.size() && in[at] == '}') return ++at, true;
            return fail("expected ',' or '}'");
        }
    }

    bool array(Json& out, int depth) {
        out = Json::array();
        ++at;
        blanks();
        if (at < in.size() && in[at] == ']') return ++at, true;
        for (;;) {
            Json v;
            // After a comma another value is required, so "[1,]" fails when value() meets the
            // bracket.
            if (!value(v, depth + 1)) return false;
            out.items.push_back(std::move(v));
            blanks();
            if (at < in.size() && in[at] == ',') {
                ++at;
                continue;
            }
            if (at < in.size() && in[at] == ']') return ++at, true;
            return fail("expected ',' or ']'");
        }
    }
};

// Expects valid UTF-8, since bytes from 0x80 up are copied unchanged; write_value passes its text
// through valid_utf8 first.
void write_string(std::string& s, const std::string& text) {
    s += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s += '\\', s += c;
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            s += buf;
        } else {
            s += c;
        }
    }
    s += '"';
}

// Text the guest wrote need not be UTF-8; a byte that does not start a well-formed sequence is
// sent as the character of its value (Latin-1), so that the message stays valid JSON.
std::string valid_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A fresh parser at each byte, used only for its sequence check, so an earlier error does
        // not linger. A lone E9 fails the check and is written as C3 A9.
        Parser p{text, i, {}};
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i++];
        } else if (p.utf8(out)) {
            i = p.at;
        } else {
            Parser::put_utf8(out, c);
            ++i;
        }
    }
    return out;
}

void write_value(std::string& s, const Json& v) {
    switch (v.kind) {
        case Json::Null: s += "null"; break;
        case Json::Bool: s += v.flag ? "true" : "false"; break;
        case Json::Number: {
            // Whole numbers below 9.0e15, just under 2^53, are exact in a double and print without
            // a point or exponent, so 5.0 is written as 5. Others get 17 significant digits,
            // enough to read back the same double.
            char buf[40];
            if (v.number == std::floor(v.number) && std::fabs(v.number) < 9.0e15)
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.number));
            else
                std::snprintf(buf, sizeof buf, "%.17g", v.number);
            s += buf;
            break;
        }
        case Json::String: write_string(s, valid_utf8(v.text)); break;
        case Json::Array:
            s += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) s += ',';
                write_value(s, v.items[i]);
            }
            s += ']';
            break;
        case Json::Object:
            s += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i) s += ',';
                write_string(s, valid_utf8(v.members[i].first));
                s += ':';
                write_value(s, v.members[i].second);
            }
            s += '}';
            break;
    }
}

}  // namespace

// Returns an empty string on success, otherwise the error with its byte offset. The tree is built
// in a local, so `out` is untouched on failure.
std::string parse_json(std::string_view text, Json& out) {
    Parser p{text, 0, {}};
    Json v;
    if (!p.value(v, 0)) return p.error;
    p.blanks();
    // Only blanks may follow the value: "1 2" fails at byte 2. The comma runs fail() for its
    // message and then returns it.
    if (p.at != text.size()) return p.fail("text after the value"), p.error;
    out = std::move(v);
    return "";
}

std::string to_json(const Json& value) {
    std::string s;
    write_value(s, value);
    return s;
}

}  // namespace virari::dbg
