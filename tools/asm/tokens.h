// Stage 1 of the assembler: one source line split into tokens.  Also the pieces of a line that
// every later stage asks about: registers, operand lists and the messages they leave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace virari::tools::assembly {

enum class Tok { Ident, Number, String, Punct };

struct Token {
    Tok kind;
    std::string text;  // identifier, punctuation, or the decoded bytes of a string
    std::int64_t value = 0;
    int col = 0;  // 1-based
};

// A message about a line of the expanded source (1-based), at a column (1-based).
struct Diag {
    int line;
    int col;
    std::string text;
    bool warning = false;
};

constexpr std::int64_t WORD_MIN = -(std::int64_t{1} << 31);
constexpr std::int64_t WORD_MAX = (std::int64_t{1} << 32) - 1;

std::string upper(std::string s);

// Splits one source line into tokens; the comment (from ';' outside a literal) is dropped.
// Returns false, with a message, on the first thing that is no token.
bool lex_line(const std::string& line, int line_no, std::vector<Token>& out,
              std::vector<Diag>& diags);

// A register operand: r0..r15, sp (r13), fp (r12).  Returns -1 for a token that is not a
// register, -2 for a name that looks like a register but is not one (r16).
int register_number(const Token& t);

// The operands of a statement: the tokens between top-level commas from `pos` on.
std::vector<std::vector<Token>> split_operands(const std::vector<Token>& toks, std::size_t pos);

// How a token reads in a message: 'x', or "the end of the line" for none.
std::string quoted(const std::vector<Token>& toks, std::size_t i);

}  // namespace virari::tools::assembly
