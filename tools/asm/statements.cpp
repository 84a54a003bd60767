/*
 * Parses the expanded source lines into a Program of statements, expressions and symbols, without
 * giving anything an address. parse_program lexes each line and passes its tokens to Parser::line,
 * which takes off the labels; statement then splits the operands and hands them to directive, or
 * to zr32 or vm32 as the target says. A statement refers to its expressions by index into
 * prog.exprs, since lay_out must evaluate them again in each pass. A mistake adds a message, in
 * most cases drops the statement, and lets parsing go on with the next line, so one run can report
 * many errors.
 */
#include "tools/asm/statements.h"

#include <set>
#include <utility>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"

namespace virari::tools::assembly {
namespace {

using Operands = std::vector<std::vector<Token>>;

const char* const REGISTERS = "a register (r0..r15, sp, fp)";

// Serves only the hint in Parser::vm32 that a name belongs to the other machine. LI and MOV are
// tested by hand because they are pseudo instructions that Parser::zr32 turns into ADD. `name`
// must be in upper case already.
bool is_zr32_mnemonic(const std::string& name) {
    if (name == "LI" || name == "MOV") return true;
    for (int c = 0; c < isa::ZR32_COND_COUNT; ++c)
        if (name == isa::zr32_cond_names[c]) return true;
    // Branch entries are skipped because a branch is written by its condition name, which the loop
    // above has covered.
    for (const auto& entry : isa::zr32_table.ops)
        if (entry.format != isa::Zr32Format::Illegal && entry.format != isa::Zr32Format::Branch &&
            name == entry.mnemonic)
            return true;
    return false;
}

// The counterpart for the hint in Parser::zr32; it too expects upper case.
bool is_vm32_mnemonic(const std::string& name) {
    for (const auto& entry : isa::vm32_table.ops)
        if (entry.operand != isa::Vm32Operand::Illegal && name == entry.mnemonic) return true;
    return false;
}

// The operands each ZR-32 instruction format takes, as its messages show them.
const char* zr32_operand_forms(isa::Zr32Format format) {
    switch (format) {
        case isa::Zr32Format::Alu:
        case isa::Zr32Format::Unary:
        case isa::Zr32Format::Block: return "rd, rs1, rs2 + EXPR";
        case isa::Zr32Format::Load:
        case isa::Zr32Format::Store: return "rd, [rs1 + rs2 + EXPR]";
        case isa::Zr32Format::Target:
        case isa::Zr32Format::Push: return "rs1 + rs2 + EXPR";
        case isa::Zr32Format::Release: return "[rs2 + EXPR]";
        case isa::Zr32Format::Frame: return "rs2 + EXPR";
        case isa::Zr32Format::Pop:
        case isa::Zr32Format::Result: return "rd";
        case isa::Zr32Format::Plain:
        case isa::Zr32Format::Branch:
        case isa::Zr32Format::Illegal: break;
    }
    // An empty string makes the caller's message stop after the operand count.
    return "";
}

// The parse of the lines, one at a time, into `prog`.
struct Parser {
    Program& prog;
    const Source& source;
    // The 1-based number of the expanded line being parsed. It must be set before each call, as
    // every message and statement copies it and where() uses it as an index into source.origins.
    int line_no = 0;

    void error(int col, std::string text) { prog.diags.push_back({line_no, col, std::move(text)}); }

    // Enters a name with no value yet; Pass::set_symbol supplies it later. For a duplicate the
    // first entry stays as it is, so its line still points at the first definition.
    void define(const std::string& name, int col) {
        auto it = prog.symbols.find(name);
        if (it != prog.symbols.end()) {
            error(col, "duplicate label '" + name + "' (first defined at " +
                           where(it->second.line) + ")");
            return;
        }
        prog.symbols[name] = Symbol{0, false, line_no};
    }

    // An earlier line as its message names it: "line 7" in the same file, else "FILE:7".
    std::string where(int expanded_line) const {
        const auto& origins = source.origins;
        if (expanded_line < 1 || std::size_t(expanded_line) > origins.size()) return "?";
        const SourceLine& then = origins[std::size_t(expanded_line) - 1];
        const SourceLine& now = origins[std::size_t(line_no) - 1];
        return then.file == now.file ? "line " + std::to_string(then.line)
                                     : then.file + ":" + std::to_string(then.line);
    }

    // Returns the index of the expression in prog.exprs, or a negative number after a failure,
    // which the callers test before they store a statement.
    int expr(const std::vector<Token>& toks, int end_col) {
        return parse_expr(prog.exprs, toks, line_no, end_col, prog.diags);
    }

    // Setting Target::Bad makes later calls return true. Directives are then still parsed and
    // checked, while statement() drops instructions without a word, so a missing .target gives one
    // message and not one for each line.
    bool want_target(const Token& head) {
        if (prog.target != Target::None) return true;
        error(head.col, "the program must start with .target zr32 or .target vm32");
        prog.target = Target::Bad;  // report this once
        return false;
    }

    void line(const std::vector<Token>& toks);
    void statement(const std::vector<Token>& toks, std::size_t pos);
    bool reg(const std::vector<Token>& op, int end_col, unsigned& r);
    bool sum(const std::vector<Token>& op, int end_col, int max_regs, unsigned* regs, int& imm);
    void zr32(const std::string& mnemonic, const Token& head, const Operands& ops);
    void vm32(const std::string& mnemonic, const Token& head, const Operands& ops);
    void directive(const std::string& name, const Token& head, const Operands& ops);
};

void Parser::line(const std::vector<Token>& toks) {
    std::size_t pos = 0;
    // Labels: NAME ':' (several may precede a statement).
    while (pos + 1 < toks.size() && toks[pos].kind == Tok::Ident &&
           toks[pos + 1].kind == Tok::Punct && toks[pos + 1].text == ":") {
        const Token& t = toks[pos];
        // Comparing with -1 also refuses names for which register_number returns -2, those that
        // look like a register but are none.
        if (register_number(t) != -1 || t.text == ".") {
            error(t.col, "'" + t.text + "' cannot be a label");
        } else {
            define(t.text, t.col);
            Stmt s{Kind::Label};
            s.line = line_no, s.col = t.col, s.name = t.text;
            prog.stmts.push_back(s);
        }
        pos += 2;
    }
    if (pos < toks.size()) statement(toks, pos);
}

void Parser::statement(const std::vector<Token>& toks, std::size_t pos) {
    const Token& head = toks[pos];
    if (head.kind != Tok::Ident) {
        error(head.col,
              "expected an instruction, a directive or a label, found " + quoted(toks, pos));
        return;
    }
    const auto ops = split_operands(toks, pos + 1);
    // Checking this once lets the parsers below use ops[i][0], front() and back() without testing
    // for an empty operand. "ADD r1,,r2" stops here with operand 2.
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].empty()) {
            error(head.col, "empty operand (operand " + std::to_string(i + 1) + ")");
            return;
        }
    }
    // Directives go first because .target is one itself and must be accepted before any target is
    // set.
    if (head.text[0] == '.') {
        directive(head.text, head, ops);
        return;
    }
    if (!want_target(head)) return;
    switch (prog.target) {
        case Target::Zr32: zr32(head.text, head, ops); break;
        case Target::Vm32: vm32(head.text, head, ops); break;
        case Target::None:
        case Target::Bad: break;  // the target's own message has been given
    }
}

// Reads an operand that is exactly one register. `r` is written only on success, and each failure
// leaves one message, so callers can chain calls with || and simply return.
bool Parser::reg(const std::vector<Token>& op, int end_col, unsigned& r) {
    if (op.empty()) {
        error(end_col, std::string("expected ") + REGISTERS);
        return false;
    }
    // register_number gives the number, -1 for a token that is no register, or -2 for a bad
    // register name; the last two get different messages.
    const int n = register_number(op[0]);
    if (n == -2) {
        error(op[0].col, "bad register '" + op[0].text + "' (r0..r15, sp, fp)");
        return false;
    }
    if (n < 0) {
        error(op[0].col, std::string("expected ") + REGISTERS + ", found " + quoted(op, 0));
        return false;
    }
    if (op.size() > 1) {
        error(op[1].col, "unexpected " + quoted(op, 1) + " after a register");
        return false;
    }
    r = unsigned(n);
    return true;
}

// `reg [+ reg] [(+|-) EXPR]` or `EXPR`, with up to `max_regs` registers.  regs[] receive the
// registers in order (unset ones stay 0); `imm` the expression, -1 when there is none.
bool Parser::sum(const std::vector<Token>& op, int end_col, int max_regs, unsigned* regs,
                 int& imm) {
    // Preset because an operand of registers alone succeeds without an expression. A true result
    // therefore does not mean that `imm` is an index.
    imm = -1;
    if (op.empty()) {
        error(end_col, "expected an operand");
        return false;
    }
    std::size_t p = 0;
    int count = 0;
    // An operand without registers skips the loop, and the expression starts at its first token.
    // The test lets -2 in so that a bad register is reported as such and not as part of an
    // expression.
    while (p < op.size() && register_number(op[p]) != -1) {
        const int r = register_number(op[p]);
        if (r == -2) {
            error(op[p].col, "bad register '" + op[p].text + "' (r0..r15, sp, fp)");
            return false;
        }
        // Tested before the store below, so regs needs room for max_regs entries and no more.
        if (count == max_regs) {
            error(op[p].col, max_regs == 1 ? "too many registers in this operand (one at most)"
                                           : "too many registers in this operand (two at most)");
            return false;
        }
        regs[count++] = unsigned(r);
        ++p;
        // The operand ends with a register: "r1" or "r1 + r2".
        if (p == op.size()) return true;
        if (op[p].kind != Tok::Punct || (op[p].text != "+" && op[p].text != "-")) {
            error(op[p].col, "expected '+' or '-' after a register, found " + quoted(op, p));
            return false;
        }
        if (op[p].text == "+") {
            // Looks one token past the '+' to tell a second register from an expression. In "r1 +
            // r2 + 8" the first '+' goes round the loop again and the second leaves it with p at
            // the 8.
            if (p + 1 < op.size() && register_number(op[p + 1]) != -1) {
                ++p;
                continue;
            }
            ++p;  // the expression follows the '+'
        }
        // after '-', the expression starts at the minus sign itself: r1 - 4 + 2 is r1 + (-4 + 2)
        break;
    }
    // After a trailing '+', as in "r1 +", this is empty, and the column passed on is that of the
    // sign.
    const std::vector<Token> rest(op.begin() + std::ptrdiff_t(p), op.end());
    imm = expr(rest, op.back().col);
    return imm >= 0;
}

// Parses one instruction in three steps: the form suffix, then the pseudo instructions and
// branches, then the opcode table, where the format decides which operands are read. The statement
// is stored only after every operand has been accepted.
void Parser::zr32(const std::string& mnemonic, const Token& head, const Operands& ops) {
    std::string name = upper(mnemonic);
    Stmt s{Kind::Zr32};
    s.line = line_no, s.col = head.col;
    // "add.l" becomes name ADD with the long form. The suffix comes off before the name is looked
    // up, so it works for LI, MOV and the branches too.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string suffix = name.substr(dot + 1);
        if (suffix == "L") {
            s.form = Form::Long;
        } else if (suffix == "S") {
            s.form = Form::Short;
        } else {
            error(head.col,
                  "unknown mnemonic '" + mnemonic + "' (the form suffixes are .S and .L)");
            return;
        }
        name = name.substr(0, dot);
    }
    // The column just after the mnemonic and its suffix: for "ADD.L" at column 5 it is 10. It
    // serves as the end position for messages about something missing.
    const int end_col = head.col + int(mnemonic.size());
    // Checks the operand count before any operand is indexed, so it must come first in each
    // condition below. For ADD with two operands the text reads "ADD takes 3 operands: ADD rd,
    // rs1, rs2 + EXPR".
    auto want = [&](std::size_t lo, std::size_t hi, const char* forms) {
        if (ops.size() >= lo && ops.size() <= hi) return true;
        std::string text =
            name +
            (lo == hi ? " takes " + std::to_string(lo)
                      : " takes " + std::to_string(lo) + " to " + std::to_string(hi)) +
            (hi == 1 && lo == 1 ? " operand" : " operands");
        if (forms && *forms) text += std::string(": ") + name + " " + forms;
        error(head.col, text);
        return false;
    };
    // Runs sum() and files the result in the statement. A register that was not written becomes 0,
    // and Pass::zr32 counts a call or jump with both registers 0 as going to a fixed address.
    auto sum_of = [&](const std::vector<Token>& op, int max_regs, unsigned& first,
                      unsigned& second) {
        unsigned regs[2] = {0, 0};
        if (!sum(op, end_col, max_regs, regs, s.imm)) return false;
        first = regs[0], second = regs[1];
        return true;
    };
    // Takes the second register where an operand allows only one.
    unsigned unused = 0;

    // Pseudo instructions.
    if (name == "LI" || name == "MOV") {
        // Both are stored as ADD. MOV fills rs1 and has no expression; LI has only the expression
        // and leaves the source registers alone. Neither goes through sum(), so "LI r3, 100" works
        // but MOV takes a bare register with nothing added.
        if (!want(2, 2, name == "LI" ? "rd, EXPR" : "rd, rs1") || !reg(ops[0], end_col, s.rd))
            return;
        s.opcode = isa::ZR32_ADD;
        if (name == "LI") {
            s.imm = expr(ops[1], end_col);
            if (s.imm < 0) return;
        } else if (!reg(ops[1], end_col, s.rs1)) {
            return;
        }
        prog.stmts.push_back(s);
        return;
    }
    // Branches: the condition lives in the rd field of BR.
    for (unsigned c = 0; c < unsigned(isa::ZR32_COND_COUNT); ++c) {
        if (name != isa::zr32_cond_names[c]) continue;
        // The loop index is itself the condition code that is encoded. is_branch makes Pass::zr32
        // measure the short form from the branch's own address instead of using the value as it
        // stands.
        s.opcode = isa::ZR32_BR, s.rd = c, s.is_branch = true;
        if (c == isa::COND_BRA) {
            if (!want(1, 1, "TARGET")) return;
        } else {
            if (!want(3, 3, "rs1, rs2, TARGET") || !reg(ops[0], end_col, s.rs1) ||
                !reg(ops[1], end_col, s.rs2))
                return;
        }
        // The target is the last operand whether or not two registers come before it.
        s.imm = expr(ops.back(), end_col);
        if (s.imm >= 0) prog.stmts.push_back(s);
        return;
    }
    // A Branch entry never matches here, so its own mnemonic from the table is reported as
    // unknown.
    int opcode = -1;
    for (int op = 0; op < isa::ZR32_OPCODE_COUNT; ++op) {
        const auto& entry = isa::zr32_table.ops[op];
        if (entry.format != isa::Zr32Format::Illegal && entry.format != isa::Zr32Format::Branch &&
            name == entry.mnemonic)
            opcode = op;
    }
    if (opcode < 0) {
        error(head.col, "unknown mnemonic '" + mnemonic + "'" +
                            (is_vm32_mnemonic(name)
                                 ? " (a TUQ-VM32 instruction; this program is .target zr32)"
                                 : ""));
        return;
    }
    s.opcode = unsigned(opcode);
    const isa::Zr32Format format = isa::zr32_table.ops[opcode].format;
    const char* forms = zr32_operand_forms(format);
    switch (format) {
        case isa::Zr32Format::Alu:
        case isa::Zr32Format::Unary:
        case isa::Zr32Format::Block:
            // The || chain stops at the first operand that fails, which keeps it to one message
            // for each statement.
            if (!want(3, 3, forms) || !reg(ops[0], end_col, s.rd) || !reg(ops[1], end_col, s.rs1) ||
                !sum_of(ops[2], 1, s.rs2, unused))
                return;
            break;
        case isa::Zr32Format::Load:
        case isa::Zr32Format::Store: {
            // The first operand goes into rd for a store as well as for a load.
            if (!want(2, 2, forms) || !reg(ops[0], end_col, s.rd)) return;
            const auto& addr = ops[1];
            if (addr.front().text != "[" || addr.back().text != "]" || addr.size() < 3) {
                const bool open = addr.front().text == "[";
                error(open ? addr.back().col : addr.front().col,
                      open ? "expected an address in brackets, [rs1 + rs2 + EXPR], found no ']'"
                           : "expected an address in brackets, [rs1 + rs2 + EXPR], found " +
                                 quoted(addr, 0));
                return;
            }
            // The brackets are cut off first: "[r2 + r3 + 8]" reaches sum() as "r2 + r3 + 8" and
            // gives rs1 = 2, rs2 = 3 and the expression 8.
            if (!sum_of(std::vector<Token>(addr.begin() + 1, addr.end() - 1), 2, s.rs1, s.rs2))
                return;
            break;
        }
        case isa::Zr32Format::Target:
        case isa::Zr32Format::Push:
            if (!want(1, 1, forms) || !sum_of(ops[0], 2, s.rs1, s.rs2)) return;
            break;
        // The brackets in this format's message mean that the operand may be left out, not that
        // they are typed; the operand goes to sum() as it stands.
        case isa::Zr32Format::Release:
            if (!want(0, 1, forms)) return;
            if (ops.size() == 1 && !sum_of(ops[0], 1, s.rs2, unused)) return;
            break;
        case isa::Zr32Format::Frame:
            if (!want(1, 1, forms) || !sum_of(ops[0], 1, s.rs2, unused)) return;
            break;
        case isa::Zr32Format::Pop:
        case isa::Zr32Format::Result:
            if (!want(1, 1, forms) || !reg(ops[0], end_col, s.rd)) return;
            break;
        case isa::Zr32Format::Plain:
            if (!want(0, 0, forms)) return;
            break;
        case isa::Zr32Format::Branch:
        // The lookup above has passed over both formats; they are listed so that the switch names
        // every case.
        case isa::Zr32Format::Illegal: return;
    }
    prog.stmts.push_back(s);
}

// Simpler than the ZR-32 side: there are no registers or form suffixes, and the opcode alone
// decides whether one expression follows.
void Parser::vm32(const std::string& mnemonic, const Token& head, const Operands& ops) {
    const std::string name = upper(mnemonic);
    int opcode = -1;
    for (int op = 0; op < isa::VM32_OPCODE_COUNT; ++op) {
        const auto& entry = isa::vm32_table.ops[op];
        if (entry.operand != isa::Vm32Operand::Illegal && name == entry.mnemonic) opcode = op;
    }
    if (opcode < 0) {
        // Tries the name as written and again without a two-character suffix, so "LI.L" is
        // recognised through LI. The size test keeps the index size() - 2 above zero, so something
        // is left after the cut.
        const bool zr32_only =
            is_zr32_mnemonic(name) || (name.size() > 2 && name[name.size() - 2] == '.' &&
                                       is_zr32_mnemonic(name.substr(0, name.size() - 2)));
        error(head.col,
              "unknown mnemonic '" + mnemonic + "'" +
                  (zr32_only ? " (a ZR-32 instruction; this program is .target vm32)" : ""));
        return;
    }
    Stmt s{Kind::Vm32};
    s.line = line_no, s.col = head.col, s.opcode = unsigned(opcode);
    const auto operand = isa::vm32_table.ops[opcode].operand;
    const bool takes_operand = operand != isa::Vm32Operand::None;
    // The count must match exactly: one operand for opcodes with a byte or word, none for the
    // rest.
    if (ops.size() != (takes_operand ? 1u : 0u)) {
        error(head.col,
              name + (!takes_operand                      ? " takes no operand"
                      : operand == isa::Vm32Operand::Byte ? " takes 1 operand: SYS COUNT"
                                                          : " takes 1 operand: " + name + " EXPR"));
        return;
    }
    if (takes_operand) {
        s.imm = expr(ops[0], head.col);
        if (s.imm < 0) return;
    }
    prog.stmts.push_back(s);
}

void Parser::directive(const std::string& directive, const Token& head, const Operands& ops) {
    // Unlike mnemonics, directives are not turned into upper case, so ".Word" is an unknown
    // directive.
    const std::string name = directive.substr(1);
    // Header is the starting kind; the branches for sections, names, data and filling change it
    // before they store the statement.
    Stmt s{Kind::Header};
    s.line = line_no, s.col = head.col;
    const int end_col = head.col + int(directive.size());
    auto want = [&](std::size_t lo, std::size_t hi, const char* forms) {
        if (ops.size() >= lo && ops.size() <= hi) return true;
        error(head.col,
              "wrong number of operands for " + directive + ": " + directive + " " + forms);
        return false;
    };
    // Parses every operand as an expression and keeps the indexes in order, which is how Pass::run
    // tells a size (values[0]) from a fill (values[1]). It stops at the first one that fails.
    auto exprs = [&]() {
        for (const auto& op : ops) {
            const int e = expr(op, end_col);
            if (e < 0) return false;
            s.values.push_back(e);
        }
        return true;
    };

    if (name == "target") {
        // Whatever goes wrong here, the target counts as given: the lines after it are not
        // checked against a machine the program may not mean.
        const Target before = prog.target;
        // Labels are statements too, so a label before .target already makes it come too late.
        const bool first = before == Target::None && prog.stmts.empty();
        if (before == Target::None) prog.target = Target::Bad;
        if (!want(1, 1, "zr32|vm32")) return;
        // An operand of several tokens gives an empty name here, which the next test rejects as an
        // unknown target.
        const std::string which = ops[0].size() == 1 ? ops[0][0].text : "";
        if (which != "zr32" && which != "vm32") {
            error(ops[0][0].col, "unknown target " + quoted(ops[0], 0) + ": expected zr32 or vm32");
            return;
        }
        if (!first) {
            error(head.col, ".target must come first, and only once");
            return;
        }
        prog.target = which == "zr32" ? Target::Zr32 : Target::Vm32;
        return;
    }
    if (!want_target(head)) return;
    // Each of these takes one expression and differs only in the field it sets. The value's range
    // is checked in Pass::run, when the expression can be evaluated.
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
        if (!want(1, 1, "EXPR") || !exprs()) return;
        s.field = field;
        prog.stmts.push_back(s);
        return;
    }
    if (name == "code" || name == "data" || name == "tail") {
        if (!want(0, 0, "(no operands)")) return;
        s.kind = Kind::Section;
        s.section = name == "code" ? Section::Code : name == "data" ? Section::Data : Section::Tail;
        prog.stmts.push_back(s);
        return;
    }
    if (name == "equ") {
        if (!want(2, 2, "NAME, EXPR")) return;
        // The name must be a single identifier and, by the same rule as for labels, neither a
        // register nor the dot.
        if (ops[0].size() != 1 || ops[0][0].kind != Tok::Ident ||
            register_number(ops[0][0]) != -1 || ops[0][0].text == ".") {
            error(ops[0][0].col, "expected a name after .equ, found " + quoted(ops[0], 0));
            return;
        }
        s.kind = Kind::Equ;
        s.name = ops[0][0].text;
        // Must be read before define(), which creates the entry. Otherwise a duplicate .equ with a
        // bad expression would mark the first, good definition as broken.
        const bool fresh = prog.symbols.count(s.name) == 0;
        // The name is entered before its expression is parsed, so it exists in the symbol table
        // even when that expression fails.
        define(s.name, ops[0][0].col);
        s.imm = expr(ops[1], end_col);
        if (s.imm < 0) {
            if (fresh) prog.symbols[s.name].broken = true;
            return;
        }
        prog.stmts.push_back(s);
        return;
    }
    if (name == "byte" || name == "half" || name == "word") {
        // The upper bound stands for no limit; at least one value is required.
        if (!want(1, 1u << 30, "EXPR, ...") || !exprs()) return;
        s.kind = Kind::Data;
        // The size in bytes of each value; Pass::data derives the accepted range from it.
        s.unit = name == "byte" ? 1 : name == "half" ? 2 : 4;
        prog.stmts.push_back(s);
        return;
    }
    if (name == "ascii" || name == "asciz") {
        if (!want(1, 1u << 30, "\"TEXT\", ...")) return;
        s.kind = Kind::Ascii;
        for (const auto& op : ops) {
            if (op.size() != 1 || op[0].kind != Tok::String) {
                error(op[0].col, "expected a string in double quotes, found " + quoted(op, 0));
                return;
            }
            s.bytes += op[0].text;
            // Each string gets its own zero byte, not just the last: .asciz "a", "b" makes four
            // bytes, a 0 b 0.
            if (name == "asciz") s.bytes += '\0';
        }
        prog.stmts.push_back(s);
        return;
    }
    if (name == "space" || name == "align") {
        // The fill is optional, and Pass::run uses 0 when only one value is stored.
        if (!want(1, 2, name == "space" ? "SIZE [, FILL]" : "BOUNDARY [, FILL]") || !exprs())
            return;
        s.kind = name == "space" ? Kind::Space : Kind::Align;
        prog.stmts.push_back(s);
        return;
    }
    error(head.col, "unknown directive '" + directive + "'");
}

}  // namespace

// The messages gathered so far decide when to stop, so the Program that comes back may cover only
// the first part of the source.
Program parse_program(const Source& source) {
    Program prog;
    Parser parser{prog, source};
    std::vector<Token> toks;
    const std::vector<std::string>& lines = source.lines;
    // source.lines has an empty entry for each .include line, which keeps i + 1 in step with
    // source.origins.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (prog.diags.size() > std::size_t(MAX_ERRORS)) break;  // the caller says so
        parser.line_no = int(i) + 1;
        // A line that fails to lex has its message already and is skipped whole; a line without
        // tokens needs no parsing.
        if (lex_line(lines[i], parser.line_no, toks, prog.diags) && !toks.empty())
            parser.line(toks);
    }
    // Reached by a source that is empty or holds only labels, as nothing there calls want_target.
    // Other messages suppress this one.
    if (prog.target == Target::None && prog.diags.empty()) {
        parser.line_no = 1;
        parser.error(1, "the program must start with .target zr32 or .target vm32");
    }
    return prog;
}

void warn_unused_labels(const Source& source, const Program& prog, std::vector<Diag>& diags) {
    std::set<std::string> used;
    // This covers the expressions of included files as well, so a label that only a library refers
    // to counts as used.
    for (const Expr& e : prog.exprs)
        if (e.node == Node::Symbol) used.insert(e.name);
    for (const Stmt& s : prog.stmts) {
        // _start is exempt because zre_image looks it up by name for the entry address.
        if (s.kind != Kind::Label || s.name == "_start" || used.count(s.name)) continue;
        // at() finds an entry for every label, since Parser::line calls define() before it stores
        // the statement.
        if (prog.symbols.at(s.name).line != s.line) continue;  // a duplicate: it has its error
        if (s.line < 1 || std::size_t(s.line) > source.origins.size()) continue;
        // Labels from included files stay quiet: a program may well use only part of a library.
        if (source.origins[std::size_t(s.line) - 1].depth != 0) continue;
        diags.push_back({s.line, s.col, "label '" + s.name + "' is never used", true});
    }
}

}  // namespace virari::tools::assembly
