/*
 * Cuts one source line into typed tokens and answers small questions about them for the later
 * stages. lex_line scans left to right, chooses the kind of token from its first character and
 * hands quoted text to decode_escapes. register_number, split_operands and quoted then work on the
 * finished tokens without looking at the line again. An error adds one message with its line and
 * column and ends the scan of that line, so the tokens before it stay in the output vector.
 */
#include "tools/asm/tokens.h"

#include <algorithm>
#include <cctype>

#include "tools/asm/assembler.h"

namespace virari::tools {

// Copies text and decodes its backslash escapes. After a false return, out holds what was decoded
// before the bad escape, so callers must not use it.
bool decode_escapes(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case 'x': {
                int value = 0, digits = 0;
                // Takes at most two hex digits, so \x414 is the byte 0x41 followed by the
                // character 4. Looking one ahead leaves i on the last digit used, which the loop's
                // own increment then passes.
                while (digits < 2 && i + 1 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    const char h = text[++i];
                    value =
                        value * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                          ? h - '0'
                                          : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
                    ++digits;
                }
                if (digits == 0) return false;
                out += char(value);
                break;
            }
            default: return false;
        }
    }
    return true;
}

namespace assembly {

namespace {

// A dot may start a name, while $ and digits may only follow. The cast matters because the
// <cctype> functions are undefined for negative char values.
bool is_ident_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}

}  // namespace

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool lex_line(const std::string& line, int line_no, std::vector<Token>& out,
              std::vector<Diag>& diags) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        const int col = int(i) + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == ';') {
            // A semicolon inside quotes never gets here, because the literal branch below consumes
            // the whole literal at once.
            break;
        } else if (is_ident_start(c)) {
            std::size_t j = i + 1;
            while (j < line.size() && is_ident_char(line[j])) ++j;
            out.push_back({Tok::Ident, line.substr(i, j - i), 0, col});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Takes the whole run of identifier characters, so 12ab is reported as one bad number
            // instead of becoming a number and a name.
            std::size_t j = i;
            while (j < line.size() && is_ident_char(line[j])) ++j;
            const std::string text = line.substr(i, j - i);
            int base = 10;
            std::size_t k = 0;
            // A bare 0x is too short for a prefix; it stays decimal and fails at the x.
            if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
                base = 16, k = 2;
            } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
                base = 2, k = 2;
            }
            std::uint64_t value = 0;
            bool ok = k < text.size();
            for (; ok && k < text.size(); ++k) {
                const char d = char(std::tolower(static_cast<unsigned char>(text[k])));
                int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                            : (d >= 'a' && d <= 'f')                    ? d - 'a' + 10
                                                                        : 99;
                if (digit >= base) ok = false;
                value = value * std::uint64_t(base) + std::uint64_t(digit);
                // Checking after each digit keeps value within 32 bits before the next
                // multiplication, so the 64-bit sum cannot wrap. 4294967295 passes and 4294967296
                // does not. A minus sign is a token of its own, so no value here is negative.
                if (value > std::uint64_t(WORD_MAX)) {
                    diags.push_back({line_no, col, "number '" + text + "' does not fit 32 bits"});
                    return false;
                }
            }
            if (!ok) {
                diags.push_back({line_no, col, "bad number '" + text + "'"});
                return false;
            }
            out.push_back({Tok::Number, text, std::int64_t(value), col});
            i = j;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            // A backslash skips two characters, so an escaped quote does not close the literal,
            // and j can land beyond the end of the line.
            if (j >= line.size()) {
                diags.push_back({line_no, col,
                                 c == '"' ? "unterminated string"
                                          : "unterminated "
                                            "character"});
                return false;
            }
            std::string bytes;
            if (!decode_escapes(std::string_view(line).substr(i + 1, j - i - 1), bytes)) {
                diags.push_back({line_no, col, "bad escape sequence"});
                return false;
            }
            if (c == '"') {
                out.push_back({Tok::String, bytes, 0, col});
            } else {
                if (bytes.size() != 1) {
                    diags.push_back({line_no, col, "a character literal holds one character"});
                    return false;
                }
                // A character literal becomes a Number: the text keeps the source spelling with
                // its quotes, and the value is the unsigned byte, so '\xff' is 255 and not -1.
                out.push_back({Tok::Number, line.substr(i, j + 1 - i),
                               std::int64_t(static_cast<unsigned char>(bytes[0])), col});
            }
            i = j + 1;
        } else if ((c == '<' || c == '>') && i + 1 < line.size() && line[i + 1] == c) {
            // Only the doubled forms << and >> are tokens; a single < or > falls through to the
            // error below.
            out.push_back({Tok::Punct, std::string(2, c), 0, col});
            i += 2;
        } else if (std::string_view(",[]()+-*/%&|^~:").find(c) != std::string_view::npos) {
            out.push_back({Tok::Punct, std::string(1, c), 0, col});
            ++i;
        } else {
            diags.push_back({line_no, col, std::string("unexpected character '") + c + "'"});
            return false;
        }
    }
    return true;
}

int register_number(const Token& t) {
    if (t.kind != Tok::Ident) return -1;
    const std::string u = upper(t.text);
    if (u == "SP") return 13;
    if (u == "FP") return 12;
    if (u.size() >= 2 && u[0] == 'R' &&
        std::all_of(u.begin() + 1, u.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The length is checked before std::stoi, so a long run of digits cannot make it throw.
        // R16 passes this test and is refused by the range check instead.
        if (u.size() > 3) return -2;
        const int n = std::stoi(u.substr(1));
        return n <= 15 ? n : -2;
    }
    return -1;
}

// Commas inside parentheses or brackets do not split: r1, [r2, 4] gives two operands. An empty
// place between commas or after the last one yields an empty operand, while nothing at pos yields
// no operands at all.
std::vector<std::vector<Token>> split_operands(const std::vector<Token>& toks, std::size_t pos) {
    std::vector<std::vector<Token>> ops;
    if (pos >= toks.size()) return ops;
    ops.emplace_back();
    int depth = 0;
    for (std::size_t i = pos; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Punct && (t.text == "(" || t.text == "[")) ++depth;
        if (t.kind == Tok::Punct && (t.text == ")" || t.text == "]")) --depth;
        if (depth == 0 && t.kind == Tok::Punct && t.text == ",") {
            ops.emplace_back();
        } else {
            ops.back().push_back(t);
        }
    }
    return ops;
}

std::string quoted(const std::vector<Token>& toks, std::size_t i) {
    if (i >= toks.size()) return "the end of the operand";
    const Token& t = toks[i];
    // A string token holds decoded bytes, which may include line breaks or zeros, so its text is
    // kept out of the message.
    if (t.kind == Tok::String) return "a string";
    return "'" + t.text + "'";
}

}  // namespace assembly
}  // namespace virari::tools
