/*
 * Turns the tokens of one operand into a tree of nodes and computes the value of such a tree on
 * request. parse_expr starts a recursive descent: parse_binary works down the precedence levels to
 * parse_unary, which reads signs, parentheses and leaves, and all share one token cursor passed by
 * reference. Children enter the pool before their parent, and a failure travels up as index -1
 * once its message is in the list. eval changes neither pool nor symbols, so a tree can be
 * evaluated again with other symbol values.
 */
#include "tools/asm/expressions.h"

#include <algorithm>
#include <string>
#include <utility>

namespace virari::tools::assembly {
namespace {

// The state of parsing one operand.
struct Parse {
    ExprPool& pool;
    const std::vector<Token>& t;
    int line_no;
    std::vector<Diag>& diags;
    int nesting = 0;  // parentheses and unary operators open around the current token

    int depth_of(int node) const { return node < 0 ? 0 : pool[std::size_t(node)].depth; }

    // Nesting alone does not bound a chain such as 1+1+1, which is parsed in a loop yet grows a
    // left-leaning tree that eval descends recursively. Each operator adds one level to a leaf's
    // 1, so 256 terms are accepted and the 257th is refused.
    int add(Expr e) {
        e.depth = 1 + std::max(depth_of(e.lhs), depth_of(e.rhs));
        if (e.depth > MAX_EXPR_DEPTH) return too_deep(e.col);
        pool.push_back(e);
        return int(pool.size()) - 1;
    }
    int too_deep(int col) {
        return fail(col, "the expression nests too deeply (more than " +
                             std::to_string(MAX_EXPR_DEPTH) + " levels)");
    }
    // Returns the failure index so that callers can record a message and give up in one statement.
    int fail(int col, std::string text) {
        diags.push_back({line_no, col, std::move(text)});
        return -1;
    }
};

int parse_binary(Parse& ps, std::size_t& p, int level);

int parse_unary(Parse& ps, std::size_t& p) {
    const auto& t = ps.t;
    if (p >= t.size())
        return ps.fail(t.empty() ? 1 : t.back().col,
                       "expected an expression, found the end of the operand");
    const Token& tok = t[p];
    const bool opens = tok.kind == Tok::Punct &&
                       (tok.text == "-" || tok.text == "~" || tok.text == "+" || tok.text == "(");
    // Counted before the recursion, so that no line can take the host stack down with it.
    if (opens && ps.nesting >= MAX_EXPR_DEPTH) return ps.too_deep(tok.col);
    // Lowers the count on every way out, errors included. Leaves are counted too but never
    // refused: a number inside 256 parentheses parses, while a 257th parenthesis does not.
    struct Nest {
        int& n;
        ~Nest() { --n; }
    } nest{++ps.nesting};
    if (tok.kind == Tok::Punct && (tok.text == "-" || tok.text == "~" || tok.text == "+")) {
        ++p;
        const int inner = parse_unary(ps, p);
        // Unary plus leaves no node behind; the operand's own index stands for it.
        if (inner < 0 || tok.text == "+") return inner;
        Expr e{tok.text == "-" ? Node::Negate : Node::Invert};
        e.line = ps.line_no, e.col = tok.col, e.lhs = inner;
        return ps.add(e);
    }
    if (tok.kind == Tok::Punct && tok.text == "(") {
        ++p;
        // Starting again at the lowest level lets any operator appear inside the parentheses.
        const int inner = parse_binary(ps, p, 0);
        if (inner < 0) return -1;
        if (p >= t.size() || t[p].text != ")")
            return ps.fail(p < t.size() ? t[p].col : tok.col,
                           "expected ')', found " + quoted(t, p));
        ++p;
        return inner;
    }
    Expr e{Node::Number};
    e.line = ps.line_no, e.col = tok.col;
    if (tok.kind == Tok::Number) {
        e.value = tok.value;
    } else if (tok.kind == Tok::Ident && tok.text == ".") {
        e.node = Node::Dot;
    } else if (tok.kind == Tok::Ident && register_number(tok) == -1) {
        e.node = Node::Symbol, e.name = tok.text;
    } else if (tok.kind == Tok::Ident) {
        return ps.fail(tok.col,
                       "register '" + tok.text + "' not allowed here: expected an expression");
    } else {
        return ps.fail(tok.col, "expected an expression, found " + quoted(t, p));
    }
    ++p;
    return ps.add(e);
}

// Precedence levels, lowest first: | ^ & (<< >>) (+ -) (* / %)
int parse_binary(Parse& ps, std::size_t& p, int level) {
    static const std::vector<std::pair<const char*, BinOp>> levels[] = {
        {{"|", BinOp::Or}},
        {{"^", BinOp::Xor}},
        {{"&", BinOp::And}},
        {{"<<", BinOp::Shl}, {">>", BinOp::Shr}},
        {{"+", BinOp::Add}, {"-", BinOp::Sub}},
        {{"*", BinOp::Mul}, {"/", BinOp::Div}, {"%", BinOp::Mod}},
    };
    // One past the last row of the table: operands of the tightest binary operators are unary
    // expressions, so -2*3 is (-2)*3.
    if (level == 6) return parse_unary(ps, p);
    const auto& t = ps.t;
    int lhs = parse_binary(ps, p, level + 1);
    while (lhs >= 0 && p < t.size() && t[p].kind == Tok::Punct) {
        const BinOp* found = nullptr;
        for (const auto& [text, op] : levels[level])
            if (t[p].text == text) found = &op;
        // An operator of a looser level is left unread for the caller that handles it.
        if (!found) break;
        Expr e{Node::Binary};
        e.op = *found, e.line = ps.line_no, e.col = t[p].col;
        ++p;
        // Parsing the right side one level tighter makes operators group to the left: 10-4-3
        // becomes (10-4)-3, which is 3.
        const int rhs = parse_binary(ps, p, level + 1);
        if (rhs < 0) return -1;
        e.lhs = lhs, e.rhs = rhs;
        lhs = ps.add(e);
    }
    return lhs;
}

}  // namespace

int parse_expr(ExprPool& pool, const std::vector<Token>& toks, int line_no, int end_col,
               std::vector<Diag>& diags) {
    Parse ps{pool, toks, line_no, diags};
    if (toks.empty()) return ps.fail(end_col, "expected an expression");
    std::size_t p = 0;
    const int e = parse_binary(ps, p, 0);
    // A valid expression must use up the operand; in "1 2" the message points at the 2.
    if (e >= 0 && p < toks.size())
        return ps.fail(toks[p].col, "unexpected " + quoted(toks, p) + " after the expression");
    return e;
}

// Writes `value` only when it returns true.
bool eval(const ExprPool& pool, const Symbols& symbols, int idx, std::int64_t dot,
          std::int64_t& value, std::vector<Diag>& diags) {
    const Expr& e = pool[std::size_t(idx)];
    std::int64_t a = 0, b = 0;
    switch (e.node) {
        case Node::Number: value = e.value; return true;
        case Node::Dot: value = dot; return true;
        case Node::Symbol: {
            auto it = symbols.find(e.name);
            if (it == symbols.end()) {
                diags.push_back({e.line, e.col, "undefined label '" + e.name + "'"});
                return false;
            }
            if (it->second.broken) return false;  // its own line has the message
            if (!it->second.known) {
                diags.push_back(
                    {e.line, e.col, "the value of '" + e.name + "' cannot be determined"});
                return false;
            }
            value = it->second.value;
            return true;
        }
        case Node::Negate:
        case Node::Invert:
            if (!eval(pool, symbols, e.lhs, dot, a, diags)) return false;
            // Negation goes through unsigned arithmetic because negating the smallest 64-bit value
            // would overflow as signed.
            value = e.node == Node::Negate ? std::int64_t(0 - std::uint64_t(a)) : ~a;
            return true;
        case Node::Binary: break;
    }
    // Both sides are evaluated before either result is tested, so one pass reports the errors of
    // both.
    const bool known_a = eval(pool, symbols, e.lhs, dot, a, diags);
    const bool known_b = eval(pool, symbols, e.rhs, dot, b, diags);
    if (!known_a || !known_b) return false;
    // Values stay within 33 bits as written; wrap to 64 bits quietly where they would not.
    const auto ua = std::uint64_t(a), ub = std::uint64_t(b);
    switch (e.op) {
        case BinOp::Or: value = a | b; break;
        case BinOp::Xor: value = a ^ b; break;
        case BinOp::And: value = a & b; break;
        // C++ leaves shifts by a negative count or by 64 and more undefined, so these get fixed
        // results: 0 to the left, and to the right the sign alone, as in -8 shifted by 70 giving
        // -1.
        case BinOp::Shl: value = b >= 0 && b < 64 ? std::int64_t(ua << b) : 0; break;
        case BinOp::Shr: value = b >= 0 && b < 64 ? (a >> b) : (a < 0 ? -1 : 0); break;
        case BinOp::Add: value = std::int64_t(ua + ub); break;
        case BinOp::Sub: value = std::int64_t(ua - ub); break;
        case BinOp::Mul: value = std::int64_t(ua * ub); break;
        case BinOp::Div:
        case BinOp::Mod:
            if (b == 0) {
                diags.push_back({e.line, e.col, "division by zero"});
                return false;
            }
            // The smallest 64-bit value divided by -1 does not fit and can trap on the host, so
            // the quotient is a wrapping negation and the remainder 0. Other divisions truncate
            // toward zero: -7/2 is -3 and -7%2 is -1.
            if (b == -1) {
                value = e.op == BinOp::Div ? std::int64_t(0 - ua) : 0;
            } else {
                value = e.op == BinOp::Div ? a / b : a % b;
            }
            break;
    }
    return true;
}

}  // namespace virari::tools::assembly
