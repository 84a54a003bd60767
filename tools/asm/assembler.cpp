#include "tools/asm/assembler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/loader/zre.h"

namespace virari::tools {

bool decode_escapes(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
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

namespace {

constexpr std::int64_t WORD_MIN = -(std::int64_t{1} << 31);
constexpr std::int64_t WORD_MAX = (std::int64_t{1} << 32) - 1;
constexpr int MAX_PASSES = 64;

// ---------------------------------------------------------------------------------------------
// Tokens of one line

enum class Tok { Ident, Number, String, Punct };

struct Token {
    Tok kind;
    std::string text;  // identifier, punctuation, or the decoded bytes of a string
    std::int64_t value = 0;
    int col = 0;  // 1-based
};

// Where a line of the expanded source came from.
struct SourceLine {
    std::string file;
    int line;
};

struct Diag {
    int line;
    int col;
    std::string text;
};

bool is_ident_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits one source line into tokens; the comment (from ';' outside a literal) is dropped.
bool lex_line(const std::string& line, int line_no, std::vector<Token>& out,
              std::vector<Diag>& errs) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        const int col = int(i) + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == ';') {
            break;
        } else if (is_ident_start(c)) {
            std::size_t j = i + 1;
            while (j < line.size() && is_ident_char(line[j])) ++j;
            out.push_back({Tok::Ident, line.substr(i, j - i), 0, col});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            while (j < line.size() && is_ident_char(line[j])) ++j;
            const std::string text = line.substr(i, j - i);
            int base = 10;
            std::size_t k = 0;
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
                if (value > std::uint64_t(WORD_MAX)) {
                    errs.push_back({line_no, col, "number '" + text + "' does not fit 32 bits"});
                    return false;
                }
            }
            if (!ok) {
                errs.push_back({line_no, col, "bad number '" + text + "'"});
                return false;
            }
            out.push_back({Tok::Number, text, std::int64_t(value), col});
            i = j;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            if (j >= line.size()) {
                errs.push_back({line_no, col,
                                c == '"' ? "unterminated string"
                                         : "unterminated "
                                           "character"});
                return false;
            }
            std::string bytes;
            if (!decode_escapes(std::string_view(line).substr(i + 1, j - i - 1), bytes)) {
                errs.push_back({line_no, col, "bad escape sequence"});
                return false;
            }
            if (c == '"') {
                out.push_back({Tok::String, bytes, 0, col});
            } else {
                if (bytes.size() != 1) {
                    errs.push_back({line_no, col, "a character literal holds one character"});
                    return false;
                }
                out.push_back({Tok::Number, line.substr(i, j + 1 - i),
                               std::int64_t(static_cast<unsigned char>(bytes[0])), col});
            }
            i = j + 1;
        } else if ((c == '<' || c == '>') && i + 1 < line.size() && line[i + 1] == c) {
            out.push_back({Tok::Punct, std::string(2, c), 0, col});
            i += 2;
        } else if (std::string_view(",[]()+-*/%&|^~:").find(c) != std::string_view::npos) {
            out.push_back({Tok::Punct, std::string(1, c), 0, col});
            ++i;
        } else {
            errs.push_back({line_no, col, std::string("unexpected character '") + c + "'"});
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Expressions: a pool of nodes, referred to by index (-1 = none)

enum class Node { Number, Symbol, Dot, Negate, Invert, Binary };
enum class BinOp { Or, Xor, And, Shl, Shr, Add, Sub, Mul, Div, Mod };

struct Expr {
    Node node;
    BinOp op = BinOp::Add;
    std::int64_t value = 0;
    std::string name{};
    int line = 0, col = 0;
    int lhs = -1, rhs = -1;
};

// A register operand: r0..r15, sp (r13), fp (r12).  Returns -1 for a name that is not a
// register, -2 for one that looks like a register but is not one (r16).
int register_number(const Token& t) {
    if (t.kind != Tok::Ident) return -1;
    const std::string u = upper(t.text);
    if (u == "SP") return 13;
    if (u == "FP") return 12;
    if (u.size() >= 2 && u[0] == 'R' &&
        std::all_of(u.begin() + 1, u.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (u.size() > 3) return -2;
        const int n = std::stoi(u.substr(1));
        return n <= 15 ? n : -2;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Statements

enum class Kind { Label, Equ, Section, Zr32, Vm32, Data, Ascii, Space, Align, Header };
enum class Section { Code, Data, Tail };
enum class Form { Auto, Short, Long };
enum class Field { Entry, Stack, Heap, Gap, Target, Base, Magic, Pad, Reserved };

struct Stmt {
    Kind kind;
    int line = 0, col = 0;
    std::string name{};  // label or .equ name
    Section section = Section::Code;
    Field field = Field::Entry;
    // ZR-32: the instruction word's fields; `imm` is the expression of the immediate (or of the
    // branch target).  TUQ-VM32: `opcode` and the operand expression in `imm`.
    unsigned opcode = 0, rd = 0, rs1 = 0, rs2 = 0;
    bool is_branch = false;
    Form form = Form::Auto;
    bool grown = false;  // the automatic form has been found to need the long form
    int imm = -1;
    int unit = 1;               // .byte / .half / .word
    std::vector<int> values{};  // data expressions; .space count and fill; .align boundary
    std::string bytes{};        // .ascii / .asciz
};

struct Symbol {
    std::int64_t value = 0;
    bool known = false;
    int line = 0;
};

class Assembler {
  public:
    // `lines` is the program with its includes expanded; `origins` gives the file and line each
    // came from, which error messages name.
    Assembler(const std::vector<std::string>& lines, const std::vector<SourceLine>& origins)
        : lines_(lines), origins_(origins) {}

    AsmOutput run();

  private:
    // parsing
    void parse_line(const std::vector<Token>& toks, int line_no);
    void parse_statement(const std::vector<Token>& toks, std::size_t pos, int line_no);
    void parse_zr32(const std::string& mnemonic, const Token& head,
                    const std::vector<std::vector<Token>>& ops, int line_no);
    void parse_vm32(const std::string& mnemonic, const Token& head,
                    const std::vector<std::vector<Token>>& ops, int line_no);
    void parse_directive(const std::string& name, const Token& head,
                         const std::vector<std::vector<Token>>& ops, int line_no);
    int parse_expr(const std::vector<Token>& toks, int line_no, int end_col);
    int parse_binary(const std::vector<Token>& t, std::size_t& p, int level, int line_no);
    int parse_unary(const std::vector<Token>& t, std::size_t& p, int line_no);
    bool parse_register(const std::vector<Token>& op, int line_no, int end_col, unsigned& reg);
    bool parse_sum(const std::vector<Token>& op, int line_no, int end_col, int max_regs,
                   unsigned* regs, int& imm);
    void define(const std::string& name, int line_no, int col);
    void error(int line, int col, std::string text) {
        parse_errors_.push_back({line, col, std::move(text)});
    }

    // passes
    bool eval(int e, std::int64_t dot, std::int64_t& value);
    void run_pass();
    std::uint32_t here() const;
    void emit(std::uint64_t value, int size);
    void set_symbol(const std::string& name, std::int64_t value, bool known);
    void pass_error(int line, int col, std::string text) {
        pass_errors_.push_back({line, col, std::move(text)});
    }
    bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi, const Stmt& s,
                  const char* what);

    // "FILE:LINE:COL: error: TEXT" for a line of the expanded source.
    std::string located(int line, int col, const std::string& text) const {
        const SourceLine& at = origins_[std::size_t(std::clamp(line, 1, int(origins_.size())) - 1)];
        return at.file + ":" + std::to_string(at.line) + ":" + std::to_string(col) +
               ": error: " + text;
    }

    const std::vector<std::string>& lines_;
    const std::vector<SourceLine>& origins_;
    bool have_target_ = false;
    bool zr32_ = true;
    std::vector<Stmt> stmts_;
    std::vector<Expr> exprs_;
    std::map<std::string, Symbol> symbols_;
    std::vector<Diag> parse_errors_;

    // state of one pass
    std::vector<Diag> pass_errors_;
    std::vector<std::uint8_t> out_[3];
    Section cur_ = Section::Code;
    std::uint32_t data_base_ = GUEST_BASE;
    std::uint32_t gap_ = 0;
    bool changed_ = false;
    std::int64_t fields_[9] = {};
    bool field_set_[9] = {};
};

// One operand list item: the tokens between top-level commas.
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

void Assembler::define(const std::string& name, int line_no, int col) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) {
        error(line_no, col,
              "duplicate label '" + name + "' (first defined at line " +
                  std::to_string(it->second.line) + ")");
        return;
    }
    symbols_[name] = Symbol{0, false, line_no};
}

void Assembler::parse_line(const std::vector<Token>& toks, int line_no) {
    std::size_t pos = 0;
    // Labels: NAME ':' (several may precede a statement).
    while (pos + 1 < toks.size() && toks[pos].kind == Tok::Ident &&
           toks[pos + 1].kind == Tok::Punct && toks[pos + 1].text == ":") {
        const Token& t = toks[pos];
        if (register_number(t) != -1 || t.text == ".") {
            error(line_no, t.col, "'" + t.text + "' cannot be a label");
        } else {
            define(t.text, line_no, t.col);
            Stmt s{Kind::Label};
            s.line = line_no, s.col = t.col, s.name = t.text;
            stmts_.push_back(s);
        }
        pos += 2;
    }
    if (pos < toks.size()) parse_statement(toks, pos, line_no);
}

void Assembler::parse_statement(const std::vector<Token>& toks, std::size_t pos, int line_no) {
    const Token& head = toks[pos];
    if (head.kind != Tok::Ident) {
        error(line_no, head.col,
              "expected an instruction or a directive, found '" + head.text + "'");
        return;
    }
    const auto ops = split_operands(toks, pos + 1);
    for (const auto& op : ops) {
        if (op.empty()) {
            error(line_no, head.col, "empty operand");
            return;
        }
    }
    if (head.text[0] == '.') {
        parse_directive(head.text, head, ops, line_no);
        return;
    }
    if (!have_target_) {
        error(line_no, head.col, "the program must start with .target zr32 or .target vm32");
        have_target_ = true;  // report this once
        return;
    }
    if (zr32_) {
        parse_zr32(head.text, head, ops, line_no);
    } else {
        parse_vm32(head.text, head, ops, line_no);
    }
}

// Precedence levels, lowest first: | ^ & (<< >>) (+ -) (* / %)
int Assembler::parse_binary(const std::vector<Token>& t, std::size_t& p, int level, int line_no) {
    static const std::vector<std::pair<const char*, BinOp>> levels[] = {
        {{"|", BinOp::Or}},
        {{"^", BinOp::Xor}},
        {{"&", BinOp::And}},
        {{"<<", BinOp::Shl}, {">>", BinOp::Shr}},
        {{"+", BinOp::Add}, {"-", BinOp::Sub}},
        {{"*", BinOp::Mul}, {"/", BinOp::Div}, {"%", BinOp::Mod}},
    };
    if (level == 6) return parse_unary(t, p, line_no);
    int lhs = parse_binary(t, p, level + 1, line_no);
    while (lhs >= 0 && p < t.size() && t[p].kind == Tok::Punct) {
        const BinOp* found = nullptr;
        for (const auto& [text, op] : levels[level])
            if (t[p].text == text) found = &op;
        if (!found) break;
        Expr e{Node::Binary};
        e.op = *found, e.line = line_no, e.col = t[p].col;
        ++p;
        const int rhs = parse_binary(t, p, level + 1, line_no);
        if (rhs < 0) return -1;
        e.lhs = lhs, e.rhs = rhs;
        exprs_.push_back(e);
        lhs = int(exprs_.size()) - 1;
    }
    return lhs;
}

int Assembler::parse_unary(const std::vector<Token>& t, std::size_t& p, int line_no) {
    if (p >= t.size()) {
        error(line_no, t.empty() ? 1 : t.back().col, "expression expected");
        return -1;
    }
    const Token& tok = t[p];
    if (tok.kind == Tok::Punct && (tok.text == "-" || tok.text == "~" || tok.text == "+")) {
        ++p;
        const int inner = parse_unary(t, p, line_no);
        if (inner < 0 || tok.text == "+") return inner;
        Expr e{tok.text == "-" ? Node::Negate : Node::Invert};
        e.line = line_no, e.col = tok.col, e.lhs = inner;
        exprs_.push_back(e);
        return int(exprs_.size()) - 1;
    }
    if (tok.kind == Tok::Punct && tok.text == "(") {
        ++p;
        const int inner = parse_binary(t, p, 0, line_no);
        if (inner < 0) return -1;
        if (p >= t.size() || t[p].text != ")") {
            error(line_no, p < t.size() ? t[p].col : tok.col, "')' expected");
            return -1;
        }
        ++p;
        return inner;
    }
    Expr e{Node::Number};
    e.line = line_no, e.col = tok.col;
    if (tok.kind == Tok::Number) {
        e.value = tok.value;
    } else if (tok.kind == Tok::Ident && tok.text == ".") {
        e.node = Node::Dot;
    } else if (tok.kind == Tok::Ident && register_number(tok) == -1) {
        e.node = Node::Symbol, e.name = tok.text;
    } else if (tok.kind == Tok::Ident) {
        error(line_no, tok.col, "register '" + tok.text + "' not allowed here");
        return -1;
    } else {
        error(line_no, tok.col, "expression expected, found '" + tok.text + "'");
        return -1;
    }
    ++p;
    exprs_.push_back(e);
    return int(exprs_.size()) - 1;
}

// A whole operand as one expression.
int Assembler::parse_expr(const std::vector<Token>& toks, int line_no, int end_col) {
    if (toks.empty()) {
        error(line_no, end_col, "expression expected");
        return -1;
    }
    std::size_t p = 0;
    const int e = parse_binary(toks, p, 0, line_no);
    if (e >= 0 && p < toks.size()) {
        error(line_no, toks[p].col, "unexpected '" + toks[p].text + "'");
        return -1;
    }
    return e;
}

bool Assembler::parse_register(const std::vector<Token>& op, int line_no, int end_col,
                               unsigned& reg) {
    if (op.empty()) {
        error(line_no, end_col, "register expected");
        return false;
    }
    const int r = register_number(op[0]);
    if (r < 0) {
        error(line_no, op[0].col,
              r == -2 ? "bad register '" + op[0].text + "'"
                      : "bad register '" + op[0].text + "' (r0..r15, sp, fp)");
        return false;
    }
    if (op.size() > 1) {
        error(line_no, op[1].col, "unexpected '" + op[1].text + "' after a register");
        return false;
    }
    reg = unsigned(r);
    return true;
}

// `reg [+ reg] [(+|-) EXPR]` or `EXPR`, with up to `max_regs` registers.  regs[] receive the
// registers in order (unset ones stay 0); `imm` the expression, -1 when there is none.
bool Assembler::parse_sum(const std::vector<Token>& op, int line_no, int end_col, int max_regs,
                          unsigned* regs, int& imm) {
    imm = -1;
    if (op.empty()) {
        error(line_no, end_col, "operand expected");
        return false;
    }
    std::size_t p = 0;
    int count = 0;
    while (p < op.size() && register_number(op[p]) != -1) {
        const int r = register_number(op[p]);
        if (r == -2) {
            error(line_no, op[p].col, "bad register '" + op[p].text + "'");
            return false;
        }
        if (count == max_regs) {
            error(line_no, op[p].col, "too many registers in this operand");
            return false;
        }
        regs[count++] = unsigned(r);
        ++p;
        if (p == op.size()) return true;
        if (op[p].kind != Tok::Punct || (op[p].text != "+" && op[p].text != "-")) {
            error(line_no, op[p].col, "'+' or '-' expected after a register");
            return false;
        }
        if (op[p].text == "+") {
            if (p + 1 < op.size() && register_number(op[p + 1]) != -1) {
                ++p;
                continue;
            }
            ++p;  // the expression follows the '+'
        }
        // after '-', the expression starts at the minus sign itself: r1 - 4 + 2 is r1 + (-4 + 2)
        break;
    }
    const std::vector<Token> rest(op.begin() + std::ptrdiff_t(p), op.end());
    imm = parse_expr(rest, line_no, op.back().col);
    return imm >= 0;
}

void Assembler::parse_zr32(const std::string& mnemonic, const Token& head,
                           const std::vector<std::vector<Token>>& ops, int line_no) {
    std::string name = upper(mnemonic);
    Stmt s{Kind::Zr32};
    s.line = line_no, s.col = head.col;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string suffix = name.substr(dot + 1);
        if (suffix == "L") {
            s.form = Form::Long;
        } else if (suffix == "S") {
            s.form = Form::Short;
        } else {
            error(line_no, head.col, "unknown mnemonic '" + mnemonic + "'");
            return;
        }
        name = name.substr(0, dot);
    }
    const int end_col = head.col + int(mnemonic.size());
    auto want = [&](std::size_t lo, std::size_t hi) {
        if (ops.size() >= lo && ops.size() <= hi) return true;
        error(line_no, head.col,
              name +
                  (lo == hi ? " takes " + std::to_string(lo)
                            : " takes " + std::to_string(lo) + " to " + std::to_string(hi)) +
                  (hi == 1 && lo == 1 ? " operand" : " operands"));
        return false;
    };
    auto sum = [&](const std::vector<Token>& op, int max_regs, unsigned& first, unsigned& second) {
        unsigned regs[2] = {0, 0};
        if (!parse_sum(op, line_no, end_col, max_regs, regs, s.imm)) return false;
        first = regs[0], second = regs[1];
        return true;
    };
    unsigned unused = 0;

    // Pseudo instructions.
    if (name == "LI" || name == "MOV") {
        if (!want(2, 2) || !parse_register(ops[0], line_no, end_col, s.rd)) return;
        s.opcode = isa::ZR32_ADD;
        if (name == "LI") {
            s.imm = parse_expr(ops[1], line_no, end_col);
            if (s.imm < 0) return;
        } else if (!parse_register(ops[1], line_no, end_col, s.rs1)) {
            return;
        }
        stmts_.push_back(s);
        return;
    }
    // Branches: the condition lives in the rd field of BR.
    for (unsigned c = 0; c < unsigned(isa::ZR32_COND_COUNT); ++c) {
        if (name != isa::zr32_cond_names[c]) continue;
        s.opcode = isa::ZR32_BR, s.rd = c, s.is_branch = true;
        if (c == isa::COND_BRA) {
            if (!want(1, 1)) return;
        } else {
            if (!want(3, 3) || !parse_register(ops[0], line_no, end_col, s.rs1) ||
                !parse_register(ops[1], line_no, end_col, s.rs2))
                return;
        }
        s.imm = parse_expr(ops.back(), line_no, end_col);
        if (s.imm >= 0) stmts_.push_back(s);
        return;
    }
    int opcode = -1;
    for (int op = 0; op < isa::ZR32_OPCODE_COUNT; ++op) {
        const auto& entry = isa::zr32_table.ops[op];
        if (entry.format != isa::Zr32Format::Illegal && entry.format != isa::Zr32Format::Branch &&
            name == entry.mnemonic)
            opcode = op;
    }
    if (opcode < 0) {
        error(line_no, head.col, "unknown mnemonic '" + mnemonic + "'");
        return;
    }
    s.opcode = unsigned(opcode);
    switch (isa::zr32_table.ops[opcode].format) {
        case isa::Zr32Format::Alu:
        case isa::Zr32Format::Unary:
        case isa::Zr32Format::Block:
            // rd, rs1, B
            if (!want(3, 3) || !parse_register(ops[0], line_no, end_col, s.rd) ||
                !parse_register(ops[1], line_no, end_col, s.rs1) || !sum(ops[2], 1, s.rs2, unused))
                return;
            break;
        case isa::Zr32Format::Load:
        case isa::Zr32Format::Store: {
            if (!want(2, 2) || !parse_register(ops[0], line_no, end_col, s.rd)) return;
            const auto& addr = ops[1];
            if (addr.front().text != "[" || addr.back().text != "]" || addr.size() < 3) {
                error(line_no, addr.front().col,
                      "address in brackets expected: [rs1 + rs2 + EXPR]");
                return;
            }
            if (!sum(std::vector<Token>(addr.begin() + 1, addr.end() - 1), 2, s.rs1, s.rs2)) return;
            break;
        }
        case isa::Zr32Format::Target:
        case isa::Zr32Format::Push:
            if (!want(1, 1) || !sum(ops[0], 2, s.rs1, s.rs2)) return;
            break;
        case isa::Zr32Format::Release:
            if (!want(0, 1)) return;
            if (ops.size() == 1 && !sum(ops[0], 1, s.rs2, unused)) return;
            break;
        case isa::Zr32Format::Frame:
            if (!want(1, 1) || !sum(ops[0], 1, s.rs2, unused)) return;
            break;
        case isa::Zr32Format::Pop:
        case isa::Zr32Format::Result:
            if (!want(1, 1) || !parse_register(ops[0], line_no, end_col, s.rd)) return;
            break;
        case isa::Zr32Format::Plain:
            if (!want(0, 0)) return;
            break;
        case isa::Zr32Format::Branch:
        case isa::Zr32Format::Illegal: return;
    }
    stmts_.push_back(s);
}

void Assembler::parse_vm32(const std::string& mnemonic, const Token& head,
                           const std::vector<std::vector<Token>>& ops, int line_no) {
    const std::string name = upper(mnemonic);
    int opcode = -1;
    for (int op = 0; op < isa::VM32_OPCODE_COUNT; ++op) {
        const auto& entry = isa::vm32_table.ops[op];
        if (entry.operand != isa::Vm32Operand::Illegal && name == entry.mnemonic) opcode = op;
    }
    if (opcode < 0) {
        error(line_no, head.col, "unknown mnemonic '" + mnemonic + "'");
        return;
    }
    Stmt s{Kind::Vm32};
    s.line = line_no, s.col = head.col, s.opcode = unsigned(opcode);
    const bool takes_operand = isa::vm32_table.ops[opcode].operand != isa::Vm32Operand::None;
    if (ops.size() != (takes_operand ? 1u : 0u)) {
        error(line_no, head.col, name + (takes_operand ? " takes 1 operand" : " takes no operand"));
        return;
    }
    if (takes_operand) {
        s.imm = parse_expr(ops[0], line_no, head.col);
        if (s.imm < 0) return;
    }
    stmts_.push_back(s);
}

void Assembler::parse_directive(const std::string& directive, const Token& head,
                                const std::vector<std::vector<Token>>& ops, int line_no) {
    const std::string name = directive.substr(1);
    Stmt s{Kind::Header};
    s.line = line_no, s.col = head.col;
    const int end_col = head.col + int(directive.size());
    auto want = [&](std::size_t lo, std::size_t hi) {
        if (ops.size() >= lo && ops.size() <= hi) return true;
        error(line_no, head.col, "wrong number of operands for " + directive);
        return false;
    };
    auto exprs = [&]() {
        for (const auto& op : ops) {
            const int e = parse_expr(op, line_no, end_col);
            if (e < 0) return false;
            s.values.push_back(e);
        }
        return true;
    };

    if (name == "target") {
        if (!want(1, 1)) return;
        const std::string which = ops[0].size() == 1 ? ops[0][0].text : "";
        if (which != "zr32" && which != "vm32") {
            error(line_no, ops[0][0].col, "unknown target (zr32 or vm32)");
            return;
        }
        if (have_target_ || !stmts_.empty()) {
            error(line_no, head.col, ".target must come first, and only once");
            return;
        }
        have_target_ = true;
        zr32_ = which == "zr32";
        return;
    }
    if (!have_target_) {
        error(line_no, head.col, "the program must start with .target zr32 or .target vm32");
        have_target_ = true;
        return;
    }
    static const std::pair<const char*, Field> header_fields[] = {
        {"entry", Field::Entry},
        {"stack", Field::Stack},
        {"heap", Field::Heap},
        {"gap", Field::Gap},
        {"header_target", Field::Target},
        {"header_base", Field::Base},
        {"header_magic", Field::Magic},
        {"header_pad", Field::Pad},
        {"header_reserved", Field::Reserved},
    };
    for (const auto& [text, field] : header_fields) {
        if (name != text) continue;
        if (!want(1, 1) || !exprs()) return;
        s.field = field;
        stmts_.push_back(s);
        return;
    }
    if (name == "code" || name == "data" || name == "tail") {
        if (!want(0, 0)) return;
        s.kind = Kind::Section;
        s.section = name == "code" ? Section::Code : name == "data" ? Section::Data : Section::Tail;
        stmts_.push_back(s);
        return;
    }
    if (name == "equ") {
        if (!want(2, 2)) return;
        if (ops[0].size() != 1 || ops[0][0].kind != Tok::Ident ||
            register_number(ops[0][0]) != -1 || ops[0][0].text == ".") {
            error(line_no, ops[0][0].col, "a name is expected after .equ");
            return;
        }
        s.kind = Kind::Equ;
        s.name = ops[0][0].text;
        s.imm = parse_expr(ops[1], line_no, end_col);
        if (s.imm < 0) return;
        define(s.name, line_no, ops[0][0].col);
        stmts_.push_back(s);
        return;
    }
    if (name == "byte" || name == "half" || name == "word") {
        if (!want(1, 1u << 30) || !exprs()) return;
        s.kind = Kind::Data;
        s.unit = name == "byte" ? 1 : name == "half" ? 2 : 4;
        stmts_.push_back(s);
        return;
    }
    if (name == "ascii" || name == "asciz") {
        if (!want(1, 1u << 30)) return;
        s.kind = Kind::Ascii;
        for (const auto& op : ops) {
            if (op.size() != 1 || op[0].kind != Tok::String) {
                error(line_no, op[0].col, "string expected");
                return;
            }
            s.bytes += op[0].text;
            if (name == "asciz") s.bytes += '\0';
        }
        stmts_.push_back(s);
        return;
    }
    if (name == "space" || name == "align") {
        if (!want(1, 2) || !exprs()) return;
        s.kind = name == "space" ? Kind::Space : Kind::Align;
        stmts_.push_back(s);
        return;
    }
    error(line_no, head.col, "unknown directive '" + directive + "'");
}

// ---------------------------------------------------------------------------------------------
// Passes

bool Assembler::eval(int idx, std::int64_t dot, std::int64_t& value) {
    const Expr& e = exprs_[std::size_t(idx)];
    std::int64_t a = 0, b = 0;
    switch (e.node) {
        case Node::Number: value = e.value; return true;
        case Node::Dot: value = dot; return true;
        case Node::Symbol: {
            auto it = symbols_.find(e.name);
            if (it == symbols_.end()) {
                pass_error(e.line, e.col, "undefined label '" + e.name + "'");
                return false;
            }
            if (!it->second.known) {
                pass_error(e.line, e.col, "the value of '" + e.name + "' cannot be determined");
                return false;
            }
            value = it->second.value;
            return true;
        }
        case Node::Negate:
        case Node::Invert:
            if (!eval(e.lhs, dot, a)) return false;
            value = e.node == Node::Negate ? -a : ~a;
            return true;
        case Node::Binary: break;
    }
    const bool known_a = eval(e.lhs, dot, a);
    const bool known_b = eval(e.rhs, dot, b);
    if (!known_a || !known_b) return false;
    // Values stay within 33 bits as written; wrap to 64 bits quietly where they would not.
    const auto ua = std::uint64_t(a), ub = std::uint64_t(b);
    switch (e.op) {
        case BinOp::Or: value = a | b; break;
        case BinOp::Xor: value = a ^ b; break;
        case BinOp::And: value = a & b; break;
        case BinOp::Shl: value = b >= 0 && b < 64 ? std::int64_t(ua << b) : 0; break;
        case BinOp::Shr: value = b >= 0 && b < 64 ? (a >> b) : (a < 0 ? -1 : 0); break;
        case BinOp::Add: value = std::int64_t(ua + ub); break;
        case BinOp::Sub: value = std::int64_t(ua - ub); break;
        case BinOp::Mul: value = std::int64_t(ua * ub); break;
        case BinOp::Div:
        case BinOp::Mod:
            if (b == 0) {
                pass_error(e.line, e.col, "division by zero");
                return false;
            }
            if (b == -1) {
                value = e.op == BinOp::Div ? std::int64_t(0 - ua) : 0;
            } else {
                value = e.op == BinOp::Div ? a / b : a % b;
            }
            break;
    }
    return true;
}

std::uint32_t Assembler::here() const {
    const auto size = std::uint32_t(out_[int(cur_)].size());
    switch (cur_) {
        case Section::Code: return GUEST_BASE + size;
        case Section::Data: return data_base_ + size;
        case Section::Tail: break;
    }
    return data_base_ + std::uint32_t(out_[int(Section::Data)].size()) + size;
}

void Assembler::emit(std::uint64_t value, int size) {
    auto& out = out_[int(cur_)];
    for (int k = 0; k < size; ++k) out.push_back(std::uint8_t(value >> (8 * k)));
}

void Assembler::set_symbol(const std::string& name, std::int64_t value, bool known) {
    Symbol& sym = symbols_[name];
    if (sym.known != known || sym.value != value) changed_ = true;
    sym.known = known, sym.value = value;
}

bool Assembler::in_range(std::int64_t v, std::int64_t lo, std::int64_t hi, const Stmt& s,
                         const char* what) {
    if (v >= lo && v <= hi) return true;
    pass_error(s.line, s.col, "value " + std::to_string(v) + " does not fit " + what);
    return false;
}

bool fits13(std::int32_t v) {
    return v >= -4096 && v <= 4095;
}

void Assembler::run_pass() {
    pass_errors_.clear();
    for (auto& o : out_) o.clear();
    cur_ = Section::Code;
    changed_ = false;
    std::fill(std::begin(field_set_), std::end(field_set_), false);
    std::int64_t gap = 0;
    constexpr std::size_t LIMIT = ZRE_MAX_FILE;

    for (Stmt& s : stmts_) {
        const std::uint32_t dot = here();
        std::int64_t v = 0;
        switch (s.kind) {
            case Kind::Label: set_symbol(s.name, dot, true); break;
            case Kind::Equ: {
                const bool known = eval(s.imm, dot, v);
                set_symbol(s.name, v, known);
                break;
            }
            case Kind::Section: cur_ = s.section; break;
            case Kind::Header:
                if (eval(s.values[0], dot, v)) {
                    const bool narrow = s.field == Field::Target || s.field == Field::Pad;
                    const std::int64_t hi = s.field == Field::Target ? 255
                                            : s.field == Field::Pad  ? 0xFFFFFF
                                                                     : WORD_MAX;
                    if (in_range(v, narrow ? 0 : WORD_MIN, hi, s,
                                 narrow ? "this field" : "32 bits")) {
                        fields_[int(s.field)] = v;
                        field_set_[int(s.field)] = true;
                        if (s.field == Field::Gap) gap = std::int64_t(std::uint32_t(v));
                    }
                }
                break;
            case Kind::Zr32: {
                if (dot % 4 != 0) pass_error(s.line, s.col, "instruction at a misaligned address");
                bool known = true;
                if (s.imm >= 0) {
                    known = eval(s.imm, dot, v);
                    if (known && !in_range(v, WORD_MIN, WORD_MAX, s, "32 bits")) v = 0;
                }
                const auto value = std::uint32_t(v);
                // A short branch reaches pc + imm13 * 4; everything else uses imm13 as is.
                const auto offset = std::int32_t(value - dot);
                const std::int32_t short_imm = s.is_branch ? offset / 4 : std::int32_t(value);
                const bool fits =
                    !known || (fits13(short_imm) && (!s.is_branch || offset % 4 == 0));
                bool long_form = s.form == Form::Long;
                if (s.form == Form::Short && !fits) {
                    pass_error(s.line, s.col,
                               s.is_branch ? "branch target is out of reach of the short form"
                                           : "immediate " + std::to_string(std::int32_t(value)) +
                                                 " does not fit the short form (-4096..4095)");
                } else if (s.form == Form::Auto) {
                    if (!fits && !s.grown) s.grown = true, changed_ = true;
                    long_form = s.grown;
                }
                emit(isa::zr32_encode(s.opcode, s.rd, s.rs1, s.rs2, long_form,
                                      long_form ? 0 : short_imm),
                     4);
                if (long_form) emit(value, 4);
                break;
            }
            case Kind::Vm32: {
                emit(s.opcode, 1);
                const auto operand = isa::vm32_table.ops[s.opcode].operand;
                if (operand == isa::Vm32Operand::Word) {
                    if (eval(s.imm, dot, v)) in_range(v, WORD_MIN, WORD_MAX, s, "32 bits");
                    emit(std::uint64_t(v), 4);
                } else if (operand == isa::Vm32Operand::Byte) {
                    if (eval(s.imm, dot, v)) in_range(v, 0, 255, s, "a byte (0..255)");
                    emit(std::uint64_t(v), 1);
                }
                break;
            }
            case Kind::Data: {
                const std::int64_t lo =
                    s.unit == 4 ? WORD_MIN : -(std::int64_t{1} << (8 * s.unit - 1));
                const std::int64_t hi =
                    s.unit == 4 ? WORD_MAX : (std::int64_t{1} << (8 * s.unit)) - 1;
                for (int e : s.values) {
                    v = 0;
                    if (eval(e, dot, v) && !in_range(v, lo, hi, s,
                                                     s.unit == 1   ? "a byte"
                                                     : s.unit == 2 ? "a half-word"
                                                                   : "32 bits"))
                        v = 0;
                    emit(std::uint64_t(v), s.unit);
                }
                break;
            }
            case Kind::Ascii:
                out_[int(cur_)].insert(out_[int(cur_)].end(), s.bytes.begin(), s.bytes.end());
                break;
            case Kind::Space:
            case Kind::Align: {
                std::int64_t fill = 0;
                if (!eval(s.values[0], dot, v)) break;
                if (s.values.size() > 1 && eval(s.values[1], dot, fill))
                    in_range(fill, -128, 255, s, "a byte");
                std::int64_t count = v;
                if (s.kind == Kind::Align) {
                    if (v <= 0 || v > 0x10000) {
                        pass_error(s.line, s.col, ".align takes a boundary from 1 to 65536");
                        break;
                    }
                    count = (v - std::int64_t(dot) % v) % v;
                } else if (v < 0 || v > std::int64_t(LIMIT)) {
                    pass_error(s.line, s.col, ".space takes a size from 0 to 64 MiB");
                    break;
                }
                out_[int(cur_)].insert(out_[int(cur_)].end(), std::size_t(count),
                                       std::uint8_t(fill));
                break;
            }
        }
        if (out_[int(cur_)].size() > LIMIT) {
            pass_error(s.line, s.col, "the program grows beyond 64 MiB");
            return;
        }
    }
    gap_ = std::uint32_t(gap);
    // The loader places the data at the next 16-byte boundary after code and gap.
    const std::uint64_t base =
        GUEST_BASE + ((out_[0].size() + std::uint64_t(gap_) + 15) & ~std::uint64_t{15});
    const std::uint32_t new_base = base > 0xFFFFFFF0u ? 0 : std::uint32_t(base);
    if (new_base != data_base_) data_base_ = new_base, changed_ = true;
}

AsmOutput Assembler::run() {
    AsmOutput result;
    // Parse every line.
    std::vector<Token> toks;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const int line_no = int(i) + 1;
        if (lex_line(lines_[i], line_no, toks, parse_errors_) && !toks.empty())
            parse_line(toks, line_no);
    }
    if (!have_target_ && parse_errors_.empty())
        error(1, 1, "the program must start with .target zr32 or .target vm32");

    std::vector<Diag> errs = parse_errors_;
    if (errs.empty()) {
        int pass = 0;
        do {
            run_pass();
        } while (changed_ && ++pass < MAX_PASSES);
        errs = pass_errors_;
        if (changed_ && errs.empty())
            errs.push_back({1, 1, "the layout does not settle (sizes depend on each other)"});
    }
    if (!errs.empty()) {
        std::stable_sort(errs.begin(), errs.end(), [](const Diag& a, const Diag& b) {
            return a.line != b.line ? a.line < b.line : a.col < b.col;
        });
        for (const Diag& d : errs) result.errors.push_back(located(d.line, d.col, d.text));
        return result;
    }

    auto field = [&](Field f, std::int64_t fallback) {
        return std::uint32_t(field_set_[int(f)] ? fields_[int(f)] : fallback);
    };
    std::int64_t entry = GUEST_BASE;
    if (auto it = symbols_.find("_start"); it != symbols_.end() && it->second.known)
        entry = it->second.value;
    const std::uint32_t target = zr32_ ? 3 : 0;
    const std::uint32_t header[10] = {
        field(Field::Magic, ZRE_MAGIC),
        (target & 0xFF) | 0,  // patched below with the target override and the pad bytes
        field(Field::Base, GUEST_BASE),
        field(Field::Entry, entry),
        std::uint32_t(out_[0].size()),
        gap_,
        std::uint32_t(out_[1].size()),
        field(Field::Stack, 0),
        field(Field::Heap, 0),
        field(Field::Reserved, 0),
    };
    auto& bytes = result.bytes;
    for (std::uint32_t word : header)
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(word >> (8 * k)));
    bytes[4] = std::uint8_t(field(Field::Target, target));
    const std::uint32_t pad = field(Field::Pad, 0);
    bytes[5] = std::uint8_t(pad), bytes[6] = std::uint8_t(pad >> 8),
    bytes[7] = std::uint8_t(pad >> 16);
    for (const auto& part : out_) bytes.insert(bytes.end(), part.begin(), part.end());
    if (bytes.size() > ZRE_MAX_FILE) {
        result.bytes.clear();
        result.errors.push_back(located(1, 1, "the program grows beyond 64 MiB"));
    }
    return result;
}

constexpr int MAX_INCLUDE_DEPTH = 16;

// The file named by a line `.include "PATH"` (an optional comment may follow), or "" when the
// line is something else.  `col` receives the column of the directive.
std::string include_target(const std::string& line, int& col) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 8, ".include") != 0) return "";
    col = int(i) + 1;
    std::size_t q = line.find_first_not_of(" \t", i + 8);
    if (q == i + 8 || q == std::string::npos || line[q] != '"') return "\"";  // malformed
    const std::size_t close = line.find('"', q + 1);
    if (close == std::string::npos) return "\"";
    const std::size_t rest = line.find_first_not_of(" \t\r", close + 1);
    if (rest != std::string::npos && line[rest] != ';') return "\"";
    return line.substr(q + 1, close - q - 1);
}

// Splits `source` into `lines` with every `.include "PATH"` line replaced by the lines of that
// file (a path relative to the including file's folder), recording each line's origin.
void expand_includes(std::string_view source, const std::string& file, int depth,
                     std::vector<std::string>& lines, std::vector<SourceLine>& origins,
                     std::vector<std::string>& errors) {
    int line_no = 0;
    std::size_t start = 0;
    while (start <= source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        ++line_no;
        const std::string line(source.substr(start, end - start));
        start = end + 1;
        int col = 1;
        const std::string target = include_target(line, col);
        if (target.empty()) {
            lines.push_back(line);
            origins.push_back({file, line_no});
            continue;
        }
        const std::string where =
            file + ":" + std::to_string(line_no) + ":" + std::to_string(col) + ": error: ";
        if (target == "\"") {
            errors.push_back(where + ".include takes one quoted file name");
            continue;
        }
        if (depth >= MAX_INCLUDE_DEPTH) {
            errors.push_back(where + "includes nest too deeply");
            continue;
        }
        const std::size_t slash = file.rfind('/');
        const std::string path = target[0] == '/' || slash == std::string::npos
                                     ? target
                                     : file.substr(0, slash + 1) + target;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            errors.push_back(where + "cannot open '" + target + "'");
            continue;
        }
        std::ostringstream body;
        body << in.rdbuf();
        expand_includes(body.str(), path, depth + 1, lines, origins, errors);
    }
}

}  // namespace

AsmOutput assemble(std::string_view source, const std::string& file_name) {
    std::vector<std::string> lines;
    std::vector<SourceLine> origins;
    AsmOutput result;
    expand_includes(source, file_name, 0, lines, origins, result.errors);
    if (!result.errors.empty()) return result;
    Assembler assembler(lines, origins);
    return assembler.run();
}

}  // namespace virari::tools
