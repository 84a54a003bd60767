/*
 * Generates the bytes of every section while working out the addresses those bytes depend on.
 * Pass::run walks the statements in order, takes each one's address from here() and lets zr32,
 * vm32 or data evaluate the expressions and emit the result. What one pass learns reaches the next
 * through the symbol values and grown marks in the Program and through data_base in the Layout;
 * the bytes, placements and messages are rebuilt each time. A pass that alters none of that
 * carried state has used consistent addresses, and lay_out stops there.
 */
#include "tools/asm/passes.h"

#include <algorithm>
#include <string>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/loader/zre.h"

namespace virari::tools::assembly {
namespace {

// Some programs never settle, such as one with a .space whose size grows with the address of a
// label after it. The cap ends the loop, and settled then stays false.
constexpr int MAX_PASSES = 64;

bool fits13(std::int32_t v) {
    return v >= -4096 && v <= 4095;
}

// One pass over the statements.
struct Pass {
    Program& prog;
    Layout& out;
    // A new Pass is made for each round, so every round starts in the code section.
    Section cur = Section::Code;
    // Set when the next pass would start from different values than this one did.
    bool changed = false;

    std::vector<std::uint8_t>& bytes() { return out.sections[int(cur)]; }

    // The address of the next byte to be emitted. Data addresses rest on the data_base left by the
    // previous pass, so they are provisional until the passes settle.
    std::uint32_t here() {
        const auto size = std::uint32_t(bytes().size());
        switch (cur) {
            case Section::Code: return GUEST_BASE + size;
            case Section::Data: return out.data_base + size;
            case Section::Tail: break;
        }
        return out.data_base + std::uint32_t(out.sections[int(Section::Data)].size()) + size;
    }

    // Low byte first: emit(0x1234, 2) appends 34 12. A negative value arrives in two's complement,
    // so its low bytes are right for any size.
    void emit(std::uint64_t value, int size) {
        for (int k = 0; k < size; ++k) bytes().push_back(std::uint8_t(value >> (8 * k)));
    }

    // Messages go to out.diags, which lay_out clears before each pass, so trouble that a later
    // pass resolves leaves no message behind.
    bool eval(int e, std::int64_t dot, std::int64_t& value) {
        return assembly::eval(prog.exprs, prog.symbols, e, dot, value, out.diags);
    }

    void error(const Stmt& s, std::string text) {
        out.diags.push_back({s.line, s.col, std::move(text)});
    }
    void warn(const Stmt& s, std::string text) {
        out.diags.push_back({s.line, s.col, std::move(text), true});
    }

    void set_symbol(const std::string& name, std::int64_t value, bool known) {
        Symbol& sym = prog.symbols[name];
        // Comparing known as well as value matters: a name that becomes known with the value 0
        // still calls for another pass.
        if (sym.known != known || sym.value != value) changed = true;
        sym.known = known, sym.value = value;
    }

    bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi, const Stmt& s,
                  const char* what) {
        if (v >= lo && v <= hi) return true;
        error(s, "value " + std::to_string(v) + " does not fit " + what);
        return false;
    }

    void zr32(Stmt& s, std::uint32_t dot);
    void vm32(const Stmt& s, std::uint32_t dot);
    void data(const Stmt& s, std::uint32_t dot);
    void run();
};

// Emits one instruction: 4 bytes, or 8 when the long form puts the whole value in a second word.
// An error does not stop the emission, so the statements after it keep their places.
void Pass::zr32(Stmt& s, std::uint32_t dot) {
    if (dot % 4 != 0) error(s, "instruction at a misaligned address");
    std::int64_t v = 0;
    bool known = true;
    // A negative index means the operand had no expression; the value is then a known 0.
    if (s.imm >= 0) {
        known = eval(s.imm, dot, v);
        if (known && !in_range(v, WORD_MIN, WORD_MAX, s, "32 bits")) v = 0;
    }
    const auto value = std::uint32_t(v);
    // A short branch reaches pc + imm13 * 4; everything else uses imm13 as is.
    const auto offset = std::int32_t(value - dot);
    // The distance counts from the instruction's own address: a branch at 0x100 to 0x110 has
    // offset 16 and imm13 4. The short form thus reaches from 16384 bytes back to 16380 forward.
    const std::int32_t short_imm = s.is_branch ? offset / 4 : std::int32_t(value);
    // An unknown value counts as fitting, so a forward reference does not grow its instruction
    // before the label has an address.
    const bool fits = !known || (fits13(short_imm) && (!s.is_branch || offset % 4 == 0));
    bool long_form = s.form == Form::Long;
    if (s.form == Form::Short && !fits) {
        error(s, s.is_branch ? "branch target is out of reach of the short form"
                             : "immediate " + std::to_string(std::int32_t(value)) +
                                   " does not fit the short form (-4096..4095)");
    } else if (s.form == Form::Auto) {
        // Growth is one-way. If an instruction could shrink again, two sizes might alternate from
        // pass to pass and the layout would never settle.
        if (!fits && !s.grown) s.grown = true, changed = true;
        long_form = s.grown;
    }
    // A transfer to a fixed address that is no multiple of 4 faults whenever it is taken.
    const bool fixed_transfer =
        s.is_branch ||
        ((s.opcode == isa::ZR32_CALL || s.opcode == isa::ZR32_JMP) && s.rs1 == 0 && s.rs2 == 0);
    if (fixed_transfer && known && value % 4 != 0)
        warn(s, "the target " + std::to_string(value) +
                    " is no multiple of 4: taken, this can only fault (Misaligned pc)");
    emit(isa::zr32_encode(s.opcode, s.rd, s.rs1, s.rs2, long_form, long_form ? 0 : short_imm), 4);
    if (long_form) emit(value, 4);
}

void Pass::vm32(const Stmt& s, std::uint32_t dot) {
    std::int64_t v = 0;
    emit(s.opcode, 1);
    const auto operand = isa::vm32_table.ops[s.opcode].operand;
    if (operand == isa::Vm32Operand::Word) {
        // The operand is emitted even after an error. The size of a VM32 instruction depends on
        // its opcode alone, so its value can never move what follows.
        if (eval(s.imm, dot, v)) in_range(v, WORD_MIN, WORD_MAX, s, "32 bits");
        emit(std::uint64_t(v), 4);
    } else if (operand == isa::Vm32Operand::Byte) {
        if (eval(s.imm, dot, v) && in_range(v, 0, 255, s, "a byte (0..255)") &&
            s.opcode == isa::VM32_SYS && (v == 0 || v > isa::VM32_MAX_SYSCALL_ARGS))
            warn(s, "SYS " + std::to_string(v) +
                        " can only fault (Bad syscall): the count of words is 1 to 5");
        emit(std::uint64_t(v), 1);
    }
}

void Pass::data(const Stmt& s, std::uint32_t dot) {
    // Signed and unsigned readings are both accepted: -128 to 255 for a byte, -32768 to 65535 for
    // a half-word.
    const std::int64_t lo = s.unit == 4 ? WORD_MIN : -(std::int64_t{1} << (8 * s.unit - 1));
    const std::int64_t hi = s.unit == 4 ? WORD_MAX : (std::int64_t{1} << (8 * s.unit)) - 1;
    // All values of one statement see the same dot, the address where the statement starts.
    for (int e : s.values) {
        std::int64_t v = 0;
        if (eval(e, dot, v) && !in_range(v, lo, hi, s,
                                         s.unit == 1   ? "a byte"
                                         : s.unit == 2 ? "a half-word"
                                                       : "32 bits"))
            v = 0;
        emit(std::uint64_t(v), s.unit);
    }
}

void Pass::run() {
    std::int64_t gap = 0;
    constexpr std::size_t LIMIT = ZRE_MAX_FILE;
    for (Stmt& s : prog.stmts) {
        // Both are taken before the switch, because the cases below append to the section.
        const std::uint32_t dot = here();
        const std::size_t before = bytes().size();
        std::int64_t v = 0;
        switch (s.kind) {
            case Kind::Label: set_symbol(s.name, dot, true); break;
            case Kind::Equ: {
                // A name defined from a later label is unknown in the first pass and gets its
                // value in a following one.
                const bool known = eval(s.imm, dot, v);
                set_symbol(s.name, v, known);
                break;
            }
            case Kind::Section: cur = s.section; break;
            case Kind::Header:
                if (eval(s.values[0], dot, v)) {
                    const bool narrow = s.field == Field::Target || s.field == Field::Pad;
                    const std::int64_t hi = s.field == Field::Target ? 255
                                            : s.field == Field::Pad  ? 0xFFFFFF
                                                                     : WORD_MAX;
                    if (in_range(v, narrow ? 0 : WORD_MIN, hi, s,
                                 narrow ? "this field" : "32 bits")) {
                        out.fields[int(s.field)] = v;
                        out.field_set[int(s.field)] = true;
                        if (s.field == Field::Gap) gap = std::int64_t(std::uint32_t(v));
                    }
                }
                break;
            case Kind::Zr32: zr32(s, dot); break;
            case Kind::Vm32: vm32(s, dot); break;
            case Kind::Data: data(s, dot); break;
            case Kind::Ascii: bytes().insert(bytes().end(), s.bytes.begin(), s.bytes.end()); break;
            case Kind::Space:
            case Kind::Align: {
                std::int64_t fill = 0;
                // Without a value nothing is emitted, but the statement still gets its placed
                // entry, with size 0.
                if (!eval(s.values[0], dot, v)) break;
                if (s.values.size() > 1 && eval(s.values[1], dot, fill))
                    in_range(fill, -128, 255, s, "a byte");
                std::int64_t count = v;
                if (s.kind == Kind::Align) {
                    if (v <= 0 || v > 0x10000) {
                        error(s, ".align takes a boundary from 1 to 65536");
                        break;
                    }
                    // At dot 0x1006 a boundary of 4 gives (4 - 2) % 4 = 2 fill bytes; at 0x1008
                    // the outer remainder turns 4 into 0. The boundary need not be a power of two.
                    count = (v - std::int64_t(dot) % v) % v;
                } else if (v < 0 || v > std::int64_t(LIMIT)) {
                    error(s, ".space takes a size from 0 to 64 MiB");
                    break;
                }
                bytes().insert(bytes().end(), std::size_t(count), std::uint8_t(fill));
                break;
            }
        }
        const bool moved = s.kind == Kind::Section;  // bytes() is another section's now
        // Every statement gets an entry, even one without bytes, so that placed and prog.stmts
        // share their indexes.
        out.placed.push_back({cur, dot, moved ? 0 : std::uint32_t(bytes().size() - before)});
        // The limit is tested for the current section after each statement. Returning here leaves
        // gap and data_base as they were.
        if (bytes().size() > LIMIT) {
            error(s, "the program grows beyond 64 MiB");
            return;
        }
    }
    out.gap = std::uint32_t(gap);
    // The loader places the data at the next 16-byte boundary after code and gap.
    const std::uint64_t base =
        GUEST_BASE + ((out.sections[0].size() + std::uint64_t(out.gap) + 15) & ~std::uint64_t{15});
    const std::uint32_t new_base = base > 0xFFFFFFF0u ? 0 : std::uint32_t(base);
    if (new_base != out.data_base) out.data_base = new_base, changed = true;
}

}  // namespace

Layout lay_out(Program& prog) {
    Layout out;
    out.data_base = GUEST_BASE;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        for (auto& section : out.sections) section.clear();
        out.placed.clear();
        out.diags.clear();
        // A directive that fails in this pass must not leave its flag from an earlier one. The
        // values in fields may stay, as they count only where the flag is set.
        std::fill(std::begin(out.field_set), std::end(out.field_set), false);
        Pass p{prog, out};
        p.run();
        if (!p.changed) {
            out.settled = true;
            break;
        }
    }
    return out;
}

}  // namespace virari::tools::assembly
