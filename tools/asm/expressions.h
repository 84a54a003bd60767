// Stage 2 of the assembler: expressions, parsed once into a pool of nodes and evaluated in every
// pass against the symbols known by then.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/asm/tokens.h"

namespace virari::tools::assembly {

enum class Node { Number, Symbol, Dot, Negate, Invert, Binary };
enum class BinOp { Or, Xor, And, Shl, Shr, Add, Sub, Mul, Div, Mod };

// One node; children are indexes into the pool (-1: none).
struct Expr {
    Node node;
    BinOp op = BinOp::Add;
    std::int64_t value = 0;
    std::string name{};
    int line = 0, col = 0;
    int lhs = -1, rhs = -1;
    int depth = 1;  // of the tree below and including this node
};

// How deep an expression may nest, in parentheses, unary operators or a chain of binary ones:
// far beyond what a program writes, and shallow enough for the host stack of any build to
// parse and evaluate it.
constexpr int MAX_EXPR_DEPTH = 256;

struct Symbol {
    std::int64_t value = 0;
    bool known = false;
    int line = 0;         // of its definition
    bool broken = false;  // its definition had an error: its uses are not reported again
};

using ExprPool = std::vector<Expr>;
using Symbols = std::map<std::string, Symbol>;

// The whole of `toks` as one expression; its index in `pool`, or -1 after a message.
// `end_col` locates a message about a missing expression.
int parse_expr(ExprPool& pool, const std::vector<Token>& toks, int line_no, int end_col,
               std::vector<Diag>& diags);

// The value of expression `idx` with `.` standing for `dot`.  False when a symbol is undefined
// or not known yet; messages (undefined, division by zero) go to `diags`.
bool eval(const ExprPool& pool, const Symbols& symbols, int idx, std::int64_t dot,
          std::int64_t& value, std::vector<Diag>& diags);

}  // namespace virari::tools::assembly
