// The debugger's expressions: C's operators with C's precedence over 32-bit values, read as C
// reads an int (signed division, comparison and right shift; + - * wrap round modulo 2^32).
// Operands: numbers, 'c', registers ($pc $sp $fp $acc $r0..$r15), labels, FILE:LINE, and
// memory read as *ADDR (a word) or {int}/{short}/{char} ADDR.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/dbg/session.h"

namespace virari::dbg {

namespace {

using i32 = std::int32_t;

// '.' and '_' let names such as .L1 start a word. The cast keeps isalpha defined for bytes above
// 127, which a signed char holds as negative values.
bool word_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// With path set, src/a-b.c is one word; without it, a-b stops at a and the minus is left to be
// read as an operator.
bool word_char(char c, bool path) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
           (path && (c == '/' || c == '-'));
}

// The binary operators, loosest first; within a level, left to right.
struct BinaryLevel {
    const char* ops[4];
};
constexpr BinaryLevel LEVELS[] = {
    {{"||"}},
    {{"&&"}},
    {{"|"}},
    {{"^"}},
    {{"&"}},
    {{"==", "!="}},
    {{"<=", ">=", "<", ">"}},
    {{"<<", ">>"}},
    {{"+", "-"}},
    {{"*", "/", "%"}},
};
constexpr int LEVEL_COUNT = int(sizeof LEVELS / sizeof LEVELS[0]);

// A memory access's width from its C type name; 0 for a name that is none.
u32 width_of_type(const std::string& name, bool& is_signed) {
    is_signed = true;
    if (name == "int" || name == "long") return 4;
    if (name == "short") return 2;
    if (name == "char") return 1;
    is_signed = false;
    if (name == "unsigned" || name == "unsigned int" || name == "unsigned long") return 4;
    if (name == "unsigned short") return 2;
    if (name == "unsigned char") return 1;
    return 0;
}

// A recursive-descent parser that computes values as it reads, building no tree. at is the one
// cursor: a parsing method starts there and leaves it just past its text on success. On failure it
// returns false with err set, and the callers pass the false straight up. Both references must
// outlive the parser.
struct Parser {
    const Session& s;
    const std::string& text;
    std::size_t at = 0;
    std::string err;
    // A count and not a flag, because decided operators nest: in 0 && (1 || *0) it goes 1, 2, 1,
    // 0.
    int skipping = 0;  // inside the right side of a && or || already decided: nothing is read

    void skip() {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    }

    bool fail(const std::string& why) {
        if (err.empty()) err = why;
        return false;
    }

    bool syntax() {
        skip();
        if (at >= text.size()) return fail("the expression ends too soon");
        return fail("syntax error in expression, near \"" + text.substr(at) + "\"");
    }

    // The operator at `at` when it is `op` and not the start of a longer one ("<" in "<<").
    bool sees(const char* op) {
        skip();
        const std::size_t n = std::strlen(op);
        if (text.compare(at, n, op) != 0) return false;
        const char next = at + n < text.size() ? text[at + n] : '\0';
        if (n == 1 && (op[0] == '<' || op[0] == '>') && (next == op[0] || next == '='))
            return false;
        // The & level binds tighter than && and so looks first; without this test a && b would
        // lose its first & to it and then fail on the second. The same holds for | and ||.
        if (n == 1 && (op[0] == '&' || op[0] == '|') && next == op[0]) return false;
        if (n == 1 && (op[0] == '!' || op[0] == '=') && next == '=') return false;
        return true;
    }

    bool read_memory(u32 addr, u32 width, bool is_signed, u32& v) {
        // With $r1 zero, $r1 && *$r1 has to give 0 even where address 0 cannot be read, so the
        // address is not even checked.
        if (skipping) return v = 0, true;
        if (!guest_ok(s.m, addr, width))
            return fail("Cannot access memory at address " + hex8(addr));
        const std::uint8_t* p = s.m.mem + addr;
        if (width == 4) v = load_u32(p);
        // Sign extension goes through the narrow signed type: the halfword 0x8000 becomes
        // 0xFFFF8000 as short and 0x00008000 as unsigned short. Later signed comparisons depend on
        // it.
        if (width == 2) v = is_signed ? u32(i32(std::int16_t(load_u16(p)))) : load_u16(p);
        if (width == 1) v = is_signed ? u32(i32(std::int8_t(*p))) : *p;
        return true;
    }

    bool binary(const std::string& op, u32 a, u32 b, u32& v) {
        const i32 sa = i32(a), sb = i32(b);
        if (op == "||") return v = (a || b), true;
        if (op == "&&") return v = (a && b), true;
        if (op == "|") return v = a | b, true;
        if (op == "^") return v = a ^ b, true;
        if (op == "&") return v = a & b, true;
        if (op == "==") return v = a == b, true;
        if (op == "!=") return v = a != b, true;
        if (op == "<") return v = sa < sb, true;
        if (op == "<=") return v = sa <= sb, true;
        if (op == ">") return v = sa > sb, true;
        if (op == ">=") return v = sa >= sb, true;
        if (op == "<<" || op == ">>") {
            // b is unsigned, so a negative count also lands above 31: -1 is 0xFFFFFFFF, and the
            // message prints it as -1 through sb. In a skipped right side the bad count yields a
            // placeholder 0.
            if (b > 31 && skipping) return v = 0, true;
            if (b > 31) return fail("shift count " + std::to_string(sb) + " is not 0 to 31");
            v = op == "<<" ? a << b : u32(sa >> b);  // arithmetic, as for a C int
            return true;
        }
        if (op == "+") return v = a + b, true;  // wraps round modulo 2^32
        if (op == "-") return v = a - b, true;
        if (op == "*") return v = a * b, true;
        if (b == 0) return skipping ? (v = 0, true) : fail("Division by zero");
        // INT_MIN / -1 overflows a C int; it wraps round here, as the machines' DIV does.
        if (sa == INT32_MIN && sb == -1) return v = op == "/" ? a : 0, true;
        return v = u32(op == "/" ? sa / sb : sa % sb), true;
    }

    // Precedence comes from the recursion: a level reads its operands one level tighter and folds
    // them from the left. For 2 + 3 * 4 the + level gets 2, asks the * level for its right side,
    // which returns 12, and v becomes 14. In 10 - 4 - 3 the loop makes 6, then 3.
    bool expression(int level, u32& v) {
        if (level == LEVEL_COUNT) return unary(v);
        if (!expression(level + 1, v)) return false;
        for (;;) {
            const char* found = nullptr;
            for (const char* op : LEVELS[level].ops)
                if (op && sees(op)) {
                    found = op;
                    break;
                }
            if (!found) return true;
            at += std::strlen(found);
            // C's && and || decide on their left side alone when they can.
            const bool decided = (found[0] == '&' && found[1] == '&' && v == 0) ||
                                 (found[0] == '|' && found[1] == '|' && v != 0);
            u32 right = 0;
            // A decided right side is still parsed, to move at past it and to report syntax errors
            // and unknown names. The result is right whatever value it leaves, since 0 && x is 0
            // and 5 || x is 1.
            skipping += decided;
            const bool read = expression(level + 1, right);
            skipping -= decided;
            if (!read || !binary(found, v, right, v)) return false;
        }
    }

    // Prefix operators bind tighter than the binary ones and recurse, so -~5 is 6. Likewise *$sp +
    // 4 reads the word at $sp and adds 4, while *($sp + 4) reads the next word.
    bool unary(u32& v) {
        skip();
        if (at >= text.size()) return syntax();
        const char c = text[at];
        if (c == '-' || c == '~' || c == '!' || c == '+') {
            ++at;
            if (!unary(v)) return false;
            v = c == '-' ? 0u - v : c == '~' ? ~v : c == '!' ? u32(v == 0) : v;
            return true;
        }
        if (c == '*') {
            ++at;
            u32 addr = 0;
            return unary(addr) && read_memory(addr, 4, false, v);
        }
        if (c == '{') {
            const std::size_t close = text.find('}', at);
            if (close == std::string::npos) return fail("\"{\" without its \"}\"");
            const std::string type = trim(text.substr(at + 1, close - at - 1));
            bool is_signed = true;
            const u32 width = width_of_type(type, is_signed);
            if (!width) return fail("no type \"" + type + "\" (int, short or char)");
            at = close + 1;
            u32 addr = 0;
            return unary(addr) && read_memory(addr, width, is_signed, v);
        }
        return primary(v);
    }

    bool primary(u32& v) {
        skip();
        const char c = text[at];
        if (c == '(') {
            ++at;
            if (!expression(0, v)) return false;
            skip();
            if (at >= text.size() || text[at] != ')') return fail("\"(\" without its \")\"");
            ++at;
            return true;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return number(v);
        // One byte between quotes is taken, without escapes: '\n' fails the test for a closing
        // quote two places on and ends as a syntax error.
        if (c == '\'' && at + 2 < text.size() && text[at + 2] == '\'') {
            v = static_cast<unsigned char>(text[at + 1]);
            at += 3;
            return true;
        }
        if (c == '$') return reg(v);
        if (word_start(c)) return name(v);
        return syntax();
    }

    // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8, 10 is 10. errno is cleared first
    // because strtoull sets it on overflow but does not reset it on success.
    bool number(u32& v) {
        const char* start = text.c_str() + at;
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(start, &end, 0);
        // A number that runs on into word characters is refused: 12ab, and 08 as well, where the
        // octal reading stops before the 8.
        if (word_char(*end, false)) return fail("invalid number \"" + word(false) + "\"");
        if (errno == ERANGE || n > 0xFFFFFFFFull)
            return fail("number " + text.substr(at, std::size_t(end - start)) +
                        " does not fit in 32 bits");
        at += std::size_t(end - start);
        v = u32(n);
        return true;
    }

    std::string word(bool path) {
        std::size_t end = at;
        while (end < text.size() && word_char(text[end], path)) ++end;
        return text.substr(at, end - at);
    }

    bool reg(u32& v) {
        ++at;
        const std::string r = word(false);
        at += r.size();
        if (s.register_value(r, v)) return true;
        return fail("no register $" + r);
    }

    // A label, or FILE:LINE (a path may hold '/' and '-', which otherwise divide and subtract).
    bool name(u32& v) {
        // The longest path-like word is tried first. loop-4 is one word here, but with no colon
        // and digit behind it the label branch below starts again and takes loop, leaving -4 to be
        // subtracted.
        const std::string path = word(true);
        const std::size_t colon = at + path.size();
        if (colon < text.size() && text[colon] == ':' && colon + 1 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[colon + 1]))) {
            std::size_t end = colon + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            const std::string where = text.substr(at, end - at);
            at = end;
            if (s.map.address_of(path, std::atoi(where.c_str() + path.size() + 1), v)) return true;
            return fail("no code at " + where);
        }
        const std::string label = word(false);
        at += label.size();
        if (auto it = s.map.by_name.find(label); it != s.map.by_name.end())
            return v = it->second, true;
        return fail(s.map.empty() ? "no symbol \"" + label + "\" (the program has no map)"
                                  : "no symbol \"" + label + "\"");
    }
};

}  // namespace

bool Session::register_value(const std::string& r, u32& v) const {
    if (r == "pc") return v = m.pc, true;
    if (r == "sp") return v = sp(), true;
    if (r == "fp") return v = fp(), true;
    if (r == "acc" && !zr32()) return v = m.acc, true;
    u32 n = 0;
    if (zr32() && r.size() >= 2 && r[0] == 'r' && parse_number(r.substr(1), n) && n < 16)
        return v = m.regs[n], true;
    return false;
}

bool Session::eval(std::string text, u32& v, std::string& err) const {
    text = trim(text);
    if (text.empty()) return err = "missing value", false;
    // The parser refers to this function's own trimmed copy. v is written as parsing goes on, so
    // after a failure it may hold a partial value: "1 +" leaves 1 in it.
    Parser p{*this, text, 0, {}};
    if (!p.expression(0, v)) return err = p.err, false;
    p.skip();
    if (p.at < text.size()) {
        p.syntax();
        return err = p.err, false;
    }
    return true;
}

// $NAME = EXPR, {TYPE} ADDR = EXPR or *ADDR = EXPR: the register or the memory set.
bool Session::assign(const std::string& text, std::string& err) {
    // Looks for the first = standing alone, so comparisons are passed over: *($r1 == 2) = 5 splits
    // at its last =, and $r1 = $r2 == 3 at its first.
    std::size_t eq = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '=' && (i + 1 >= text.size() || text[i + 1] != '=') &&
            (i == 0 || !std::strchr("=!<>", text[i - 1]))) {
            eq = i;
            break;
        }
    if (eq == std::string::npos)
        return err = "set what? (set $REGISTER = EXPR, set {int} ADDR = EXPR)", false;
    const std::string target = trim(text.substr(0, eq));
    u32 value = 0;
    // The value is computed before anything is changed, so $pc = $pc + 4 uses the old pc and a bad
    // expression leaves the machine as it was.
    if (!eval(text.substr(eq + 1), value, err)) return false;
    if (!target.empty() && target[0] == '$') {
        const std::string r = target.substr(1);
        u32 n = 0;
        if (r == "pc") return m.pc = value, true;
        // On a zr32 machine sp and fp are regs[13] and regs[12], so both spellings reach the same
        // cell; otherwise they are fields of their own.
        if (r == "sp" || (zr32() && r == "r13")) return (zr32() ? m.regs[13] : m.sp) = value, true;
        if (r == "fp" || (zr32() && r == "r12")) return (zr32() ? m.regs[12] : m.fp) = value, true;
        if (r == "acc" && !zr32()) return m.acc = value, true;
        if (zr32() && r.size() >= 2 && r[0] == 'r' && parse_number(r.substr(1), n) && n < 16) {
            if (n == 0) return err = "r0 is always zero", false;
            return m.regs[n] = value, true;
        }
        return err = "no register " + target, false;
    }
    u32 width = 4, addr = 0;
    bool is_signed = true;
    std::string where;
    if (!target.empty() && target[0] == '{') {
        const std::size_t close = target.find('}');
        const std::string type =
            close == std::string::npos ? "" : trim(target.substr(1, close - 1));
        // With no closing brace the type is empty and its width 0, so the function returns before
        // close + 1 is used.
        width = width_of_type(type, is_signed);
        if (!width) return err = "no type \"" + type + "\" (int, short or char)", false;
        where = target.substr(close + 1);
    } else if (!target.empty() && target[0] == '*') {
        where = target.substr(1);
    } else {
        return err = "cannot set \"" + target + "\": a $register, *ADDR or {int} ADDR", false;
    }
    // Everything from the * or } up to the = is the address: *$sp + 4 = 1 stores at $sp + 4.
    if (!eval(where, addr, err)) return false;
    if (!guest_ok(m, addr, width))
        return err = "Cannot access memory at address " + hex8(addr), false;
    // Low byte first; a narrower width drops the high bits, so 0x12345678 stored as a short puts
    // down 78 and then 56.
    for (u32 i = 0; i < width; ++i) m.mem[addr + i] = std::uint8_t(value >> (8 * i));
    refresh_watches();  // a change made by hand is no change the guest made
    return true;
}

// A place to break: *EXPR, an address, a label, FILE:LINE, or a LINE of the current file.
bool Session::location(const std::string& text, u32& addr, std::string& err) const {
    std::string t = trim(text);
    if (t.empty()) return addr = m.pc, true;
    if (t[0] == '*') return eval(t.substr(1), addr, err);
    if (std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(c); })) {
        SourceLine here = map.line_at(m.pc);
        // File 0 stands for no known file; when pc has no line but the map names files, the one at
        // index 1 is assumed.
        if (here.file == 0 && map.files.size() > 1) here.file = 1;
        if (here.file == 0) return err = "no line information; use *ADDRESS", false;
        if (map.address_of(map.files[std::size_t(here.file)], std::atoi(t.c_str()), addr))
            return true;
        return err = "no code at line " + t, false;
    }
    return eval(t, addr, err);
}

}  // namespace virari::dbg
