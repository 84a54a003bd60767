#include "tools/dis/disassembler.h"

#include <cstdio>
#include <map>
#include <set>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/sys/syscall.h"

namespace virari::tools {
namespace {

constexpr int COMMENT_COLUMN = 48;

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// A 32-bit value as the reader most likely thinks of it: small ones (the reach of a short
// immediate) in signed decimal, the rest (addresses, masks) in hexadecimal; either reads
// back as the same 32 bits.
std::string number(std::uint32_t v) {
    const auto s = std::int32_t(v);
    if (s >= -4096 && s <= 4095) return std::to_string(s);
    return hex32(v);
}

// An address without the 0x, as listings show it.
std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string label_name(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L%08X", v);
    return buf;
}

std::string unsigned_number(std::uint32_t v) {
    return v <= 4095 ? std::to_string(v) : hex32(v);
}

std::string reg(unsigned r) {
    static const char* const names[16] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6",  "r7",
                                          "r8", "r9", "r10", "r11", "fp", "sp", "r14", "r15"};
    return names[r & 15];
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool fits13(std::uint32_t v) {
    const auto s = std::int32_t(v);
    return s >= -4096 && s <= 4095;
}

// "base", "base + N" or "base - N" for an operand that is a register plus an immediate.
std::string plus_immediate(const std::string& base, std::uint32_t imm) {
    if (imm == 0) return base;
    if (std::int32_t(imm) < 0) {
        const std::uint32_t magnitude = 0u - imm;
        return base + " - " + (magnitude <= 4096 ? std::to_string(magnitude) : hex32(magnitude));
    }
    return base + " + " + unsigned_number(imm);
}

// Names for addresses: labels in the code (branch and jump targets, the entry) and in the data
// (addresses that instructions name outright, such as a string's).
struct Labels {
    std::map<std::uint32_t, std::string> code, data;
    std::uint32_t data_start = 0, data_end = 0;                    // data_end is a label place too
    const std::map<std::uint32_t, std::string>* source = nullptr;  // the map's labels, if any

    // The source's own name for a place, else the made-up one.
    std::string name_for(std::uint32_t v, const std::string& made_up) const {
        if (source)
            if (auto it = source->find(v); it != source->end()) return it->second;
        return made_up;
    }

    void note_data(std::uint32_t v) {
        if (v >= data_start && v <= data_end && data_end > data_start) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "D%08X", v);
            data[v] = name_for(v, buf);
        }
    }
    // The label that names `v` as a place to jump to, or the fallback text.
    std::string code_name(std::uint32_t v, const std::string& fallback) const {
        auto c = code.find(v);
        return c != code.end() ? c->second : fallback;
    }
    // The label that names `v` as a place in the data, or the fallback text.
    std::string data_name(std::uint32_t v, const std::string& fallback) const {
        auto d = data.find(v);
        return d != data.end() ? d->second : fallback;
    }
};

// One line of the listing: an optional statement and the comment after it.
struct Listing {
    std::string text;

    void label(const std::string& name) { text += name + ":\n"; }
    void line(const std::string& statement, const std::string& comment = "") {
        std::string l = "        " + statement;
        if (!comment.empty()) {
            if (l.size() < COMMENT_COLUMN) l.resize(COMMENT_COLUMN, ' ');
            l += " ; " + comment;
        }
        text += l + "\n";
    }
    void comment(const std::string& c) { text += "; " + c + "\n"; }
};

void raw_bytes(Listing& out, const std::uint8_t* p, std::size_t n, std::uint32_t addr,
               const std::string& note = "");

// Data bytes: runs of one repeated byte as .space, the rest as raw .byte lines.
void byte_runs(Listing& out, const std::uint8_t* p, std::size_t n, std::uint32_t addr) {
    constexpr std::size_t MIN_RUN = 32;
    std::size_t done = 0, k = 0;
    while (k < n) {
        std::size_t run = 1;
        while (k + run < n && p[k + run] == p[k]) ++run;
        if (run < MIN_RUN) {
            k += run;
            continue;
        }
        raw_bytes(out, p + done, k - done, addr + std::uint32_t(done));
        out.line(".space  " + std::to_string(run) + (p[k] ? ", " + std::to_string(p[k]) : ""),
                 hex8(addr + std::uint32_t(k)));
        k += run;
        done = k;
    }
    raw_bytes(out, p + done, n - done, addr + std::uint32_t(done));
}

// The data, with its labels in place.
void data_bytes(Listing& out, const std::uint8_t* p, std::size_t n, std::uint32_t addr,
                const std::map<std::uint32_t, std::string>& labels) {
    std::size_t done = 0;
    for (auto it = labels.lower_bound(addr); it != labels.end(); ++it) {
        const std::uint64_t at = std::uint64_t(it->first) - addr;
        if (at > n) break;
        byte_runs(out, p + done, std::size_t(at) - done, addr + std::uint32_t(done));
        out.label(it->second);
        done = std::size_t(at);
    }
    byte_runs(out, p + done, n - done, addr + std::uint32_t(done));
}

// Raw bytes as .byte lines of up to 16, each with its address and the printable characters.
void raw_bytes(Listing& out, const std::uint8_t* p, std::size_t n, std::uint32_t addr,
               const std::string& note) {
    for (std::size_t k = 0; k < n; k += 16) {
        std::string statement = ".byte   ", chars;
        for (std::size_t j = k; j < n && j < k + 16; ++j) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%s0x%02X", j == k ? "" : ", ", p[j]);
            statement += buf;
            chars += (p[j] >= 0x20 && p[j] < 0x7F) ? char(p[j]) : '.';
        }
        std::string comment = hex8(addr + std::uint32_t(k)) + "  " + chars;
        if (!note.empty() && k == 0) comment += "  " + note;
        out.line(statement, comment);
    }
}

// A word the listing may know the value of.
struct Known {
    bool known = false;
    std::uint32_t value = 0;
};

// "  SYS_WRITE" for a known call number, "" otherwise: the comment a SYS line ends with.
std::string call_note(Known number) {
    const char* name = number.known ? syscall_name(number.value) : nullptr;
    return name ? std::string("  ") + name : "";
}

// ---------------------------------------------------------------------------------------------
// ZR-32

struct Zr32Item {
    std::uint32_t addr;
    std::uint32_t word = 0, second = 0;
    bool is_long = false;
    int size = 4;  // 4 or 8; 1..3 for trailing bytes that make no word
};

// What r1, the call number of SYS, holds in the straight run of code read so far: known after
// LI r1, forgotten at a label and after anything else that may change it.
struct CallNumber {
    Known r1;

    void step(const Zr32Item& it, bool raw) {
        const unsigned op = isa::zr32_opcode(it.word), rd = isa::zr32_rd(it.word);
        const isa::Zr32Op& entry = isa::zr32_op(op);
        const bool li =
            op == isa::ZR32_ADD && isa::zr32_rs1(it.word) == 0 && isa::zr32_rs2(it.word) == 0;
        if (!raw && li && rd == 1) {
            r1 = {true, it.is_long ? it.second : isa::zr32_imm13(it.word)};
        } else if (raw || (entry.writes_rd && rd == 1) || op == isa::ZR32_SYS ||
                   op == isa::ZR32_CALL || entry.format == isa::Zr32Format::Block) {
            r1 = {};  // a routine or the call itself may change r1
        }
    }
};

// The branch or jump target an instruction names as an absolute address, if any.
bool zr32_target(const Zr32Item& it, std::uint32_t& target) {
    const unsigned op = isa::zr32_opcode(it.word);
    const std::uint32_t imm = it.is_long ? it.second : isa::zr32_imm13(it.word);
    if (op == isa::ZR32_BR && isa::zr32_rd(it.word) < unsigned(isa::ZR32_COND_COUNT)) {
        target = it.is_long ? imm : it.addr + imm * 4u;  // short form: words from the branch
        return true;
    }
    if ((op == isa::ZR32_CALL || op == isa::ZR32_JMP) && isa::zr32_rs1(it.word) == 0 &&
        isa::zr32_rs2(it.word) == 0) {
        target = imm;
        return true;
    }
    return false;
}

// The instruction in the agreed syntax, or "" when the assembler would not produce exactly
// these bits from any text (unused fields set, ignored bits set, illegal codes).
std::string zr32_text(const Zr32Item& it, const Labels& labels) {
    const std::uint32_t w = it.word;
    const unsigned op = isa::zr32_opcode(w), rd = isa::zr32_rd(w), rs1 = isa::zr32_rs1(w),
                   rs2 = isa::zr32_rs2(w);
    const bool lng = it.is_long;
    if (isa::zr32_long(w) != lng) return "";   // a long form whose second word is missing
    if (lng && (w & 0x1FFFu) != 0) return "";  // ignored low bits of a long-form word
    const std::uint32_t imm = lng ? it.second : isa::zr32_imm13(w);
    // The long form where the short one would do must be asked for.
    const std::string suffix = lng && fits13(imm) ? ".L" : "";
    const isa::Zr32Op& entry = isa::zr32_op(op);
    const std::string mnemonic = std::string(entry.mnemonic) + suffix + " ";
    auto pad = [](std::string m) {
        if (m.size() < 8) m.resize(8, ' ');
        return m;
    };
    auto b_operand = [&] { return rs2 ? plus_immediate(reg(rs2), imm) : number(imm); };
    // A jump or call names a place in the code, a load, store or push one in the data.
    auto s_operand = [&] {
        if (rs2) return plus_immediate(reg(rs1) + " + " + reg(rs2), imm);
        if (rs1) return plus_immediate(reg(rs1), imm);
        return entry.format == isa::Zr32Format::Target ? labels.code_name(imm, number(imm))
                                                       : labels.data_name(imm, number(imm));
    };

    switch (entry.format) {
        case isa::Zr32Format::Illegal: return "";
        case isa::Zr32Format::Alu:
        case isa::Zr32Format::Unary:
        case isa::Zr32Format::Block:
            if (op == isa::ZR32_ADD && rs1 == 0 && rs2 == 0)
                return pad("LI" + suffix) + reg(rd) + ", " + labels.data_name(imm, number(imm));
            if (op == isa::ZR32_ADD && rs2 == 0 && imm == 0 && !lng)
                return pad("MOV") + reg(rd) + ", " + reg(rs1);
            return pad(mnemonic) + reg(rd) + ", " + reg(rs1) + ", " + b_operand();
        case isa::Zr32Format::Load:
        case isa::Zr32Format::Store: return pad(mnemonic) + reg(rd) + ", [" + s_operand() + "]";
        case isa::Zr32Format::Branch: {
            if (rd >= unsigned(isa::ZR32_COND_COUNT)) return "";
            if (rd == isa::COND_BRA && (rs1 || rs2)) return "";
            std::uint32_t target = 0;
            zr32_target(it, target);
            const std::uint32_t distance = target - it.addr;
            const bool short_reach =
                distance % 4 == 0 && fits13(std::uint32_t(std::int32_t(distance) / 4));
            std::string text =
                pad(std::string(isa::zr32_cond_names[rd]) + (lng && short_reach ? ".L" : ""));
            if (rd != isa::COND_BRA) text += reg(rs1) + ", " + reg(rs2) + ", ";
            return text + labels.code_name(target, hex32(target));
        }
        case isa::Zr32Format::Target:
        case isa::Zr32Format::Push:
            if (rd) return "";
            return pad(mnemonic) + s_operand();
        case isa::Zr32Format::Release:
            if (rd || rs1) return "";
            if (rs2 == 0 && imm == 0) return std::string(entry.mnemonic) + suffix;
            return pad(mnemonic) + b_operand();
        case isa::Zr32Format::Frame:
            if (rd || rs1) return "";
            return pad(mnemonic) + b_operand();
        case isa::Zr32Format::Plain:
            if (rd || rs1 || rs2 || imm) return "";
            return std::string(entry.mnemonic) + suffix;
        case isa::Zr32Format::Pop:
        case isa::Zr32Format::Result:
            if (rs1 || rs2 || imm) return "";
            return pad(mnemonic) + reg(rd);
    }
    return "";
}

std::string zr32_fields(std::uint32_t w) {
    const isa::Zr32Op& entry = isa::zr32_op(isa::zr32_opcode(w));
    char buf[128];
    std::snprintf(buf, sizeof buf, "op=%u (%s) rd=%u rs1=%u rs2=%u L=%u imm13=%d",
                  isa::zr32_opcode(w), entry.mnemonic[0] ? entry.mnemonic : "illegal",
                  isa::zr32_rd(w), isa::zr32_rs1(w), isa::zr32_rs2(w), isa::zr32_long(w) ? 1u : 0u,
                  std::int32_t(isa::zr32_imm13(w)));
    return buf;
}

// Lists the code; returns whether the entry became the label _start.
bool list_zr32(Listing& out, const std::uint8_t* code, std::uint32_t size, std::uint32_t entry,
               Labels& labels) {
    std::vector<Zr32Item> items;
    std::uint32_t off = 0;
    while (off < size) {
        Zr32Item it{GUEST_BASE + off};
        if (size - off < 4) {
            it.size = int(size - off);
        } else {
            it.word = le32(code + off);
            it.is_long = isa::zr32_long(it.word) && size - off >= 8;
            if (it.is_long) it.second = le32(code + off + 4), it.size = 8;
        }
        items.push_back(it);
        off += std::uint32_t(it.size);
    }
    // Labels: every branch or jump target that is the start of an item, or the end of the code.
    std::set<std::uint32_t> starts;
    for (const auto& it : items) starts.insert(it.addr);
    starts.insert(GUEST_BASE + size);
    for (const auto& it : items) {
        std::uint32_t target = 0;
        if (it.size < 4) continue;
        if (zr32_target(it, target) && starts.count(target))
            labels.code[target] = labels.name_for(target, label_name(target));
        // An address written outright (LI, a load or store, PUSH) may name a place in the data.
        const isa::Zr32Format format = isa::zr32_op(isa::zr32_opcode(it.word)).format;
        if ((isa::zr32_opcode(it.word) == isa::ZR32_ADD || format == isa::Zr32Format::Load ||
             format == isa::Zr32Format::Store || format == isa::Zr32Format::Push) &&
            isa::zr32_rs1(it.word) == 0 && isa::zr32_rs2(it.word) == 0)
            labels.note_data(it.is_long ? it.second : isa::zr32_imm13(it.word));
    }
    if (starts.count(entry)) labels.code[entry] = labels.name_for(entry, "_start");

    CallNumber call;
    for (const auto& it : items) {
        if (auto l = labels.code.find(it.addr); l != labels.code.end()) {
            out.label(l->second);
            call.r1 = {};
        }
        const std::string where = hex8(it.addr);
        if (it.size < 4) {
            raw_bytes(out, code + (it.addr - GUEST_BASE), std::size_t(it.size), it.addr,
                      "(not a whole word)");
            continue;
        }
        char words[32];
        std::snprintf(words, sizeof words, it.is_long ? "%08X %08X" : "%08X", it.word, it.second);
        const std::string text = zr32_text(it, labels);
        const std::string note =
            !text.empty() && isa::zr32_opcode(it.word) == isa::ZR32_SYS ? call_note(call.r1) : "";
        call.step(it, text.empty());
        if (!text.empty()) {
            out.line(text, where + "  " + words + note);
            continue;
        }
        std::string raw = ".word   " + hex32(it.word);
        if (it.is_long) raw += ", " + hex32(it.second);
        std::string why = zr32_fields(it.word);
        if (isa::zr32_long(it.word) && !it.is_long) why += "; its second word is past the code";
        out.line(raw, where + "  " + why);
    }
    if (auto l = labels.code.find(GUEST_BASE + size); l != labels.code.end()) out.label(l->second);
    return starts.count(entry) != 0;
}

// ---------------------------------------------------------------------------------------------
// TUQ-VM32

bool vm32_is_transfer(unsigned op) {
    return op == isa::VM32_JMP || op == isa::VM32_JZ || op == isa::VM32_JNZ || op == isa::VM32_CALL;
}

// A whole, legal instruction at p in the agreed syntax.
std::string vm32_text(const std::uint8_t* p, const Labels& labels) {
    const unsigned op = p[0];
    const isa::Vm32Op& e = isa::vm32_op(op);
    std::string text = e.mnemonic;
    if (e.operand != isa::Vm32Operand::None) {
        text.resize(8, ' ');
        // A word operand is four bytes, the count of SYS only one.
        const std::uint32_t k = e.operand == isa::Vm32Operand::Word ? le32(p + 1) : p[1];
        if (e.operand == isa::Vm32Operand::Byte) {
            text += std::to_string(k);
        } else if (vm32_is_transfer(op)) {
            text += labels.code_name(k, hex32(k));
        } else if (op == isa::VM32_BCOPY) {
            text += unsigned_number(k);
        } else if (op == isa::VM32_PUSH) {
            text += labels.data_name(k, number(k));
        } else {
            text += number(k);
        }
    }
    return text;
}

// The words on top of the stack that the straight run of code read so far has pushed, the
// constants among them known: enough to see the call number that a SYS takes off.  Forgotten
// at a label and whenever an instruction's effect on the stack is not plain.
struct KnownStack {
    std::vector<Known> top;  // the last is the top of the stack

    void pop(std::size_t n) { top.resize(top.size() > n ? top.size() - n : 0); }
    void push(Known v = {}) { top.push_back(v); }

    // The call number of `SYS n`: the n-th word from the top.
    Known call_number(unsigned n) const {
        if (n == 0 || n > top.size()) return {};
        return top[top.size() - n];
    }

    void step(unsigned op, std::uint32_t k) {
        if (op >= isa::VM32_FIRST_BINARY && op <= isa::VM32_LAST_BINARY) {
            pop(2), push();
            return;
        }
        switch (op) {
            case isa::VM32_PUSH: push({true, k}); break;
            case isa::VM32_LEA:
            case isa::VM32_PUSHACC: push(); break;
            case isa::VM32_LOADB:
            case isa::VM32_LOADW:
            case isa::VM32_SXB:
            case isa::VM32_NEG:
            case isa::VM32_LNOT:
            case isa::VM32_NOT: pop(1), push(); break;
            case isa::VM32_STOREB:
            case isa::VM32_STOREW: {  // the stored value stays
                const Known v = top.empty() ? Known{} : top.back();
                pop(2), push(v);
                break;
            }
            case isa::VM32_DUP: push(top.empty() ? Known{} : top.back()); break;
            case isa::VM32_DROP:
            case isa::VM32_JZ:
            case isa::VM32_JNZ:
            case isa::VM32_POPACC:
            case isa::VM32_CALLI: pop(1); break;  // a routine returns with the stack as it was
            case isa::VM32_SWAP:
                if (top.size() >= 2)
                    std::swap(top[top.size() - 1], top[top.size() - 2]);
                else
                    top.clear();
                break;
            case isa::VM32_CALL: break;
            case isa::VM32_ADJ:
                if (std::int32_t(k) >= 0 && std::int32_t(k) < 1024) {
                    pop(k);
                } else {
                    top.clear();
                }
                break;
            case isa::VM32_SYS: pop(k), push(); break;
            case isa::VM32_BCOPY: pop(2), push(); break;
            default: top.clear(); break;  // HALT, JMP, ENTER, LEAVE: a new start
        }
    }
};

bool list_vm32(Listing& out, const std::uint8_t* code, std::uint32_t size, std::uint32_t entry,
               Labels& labels) {
    struct Item {
        std::uint32_t off, length;
        bool legal;
    };
    std::vector<Item> items;
    for (std::uint32_t off = 0; off < size;) {
        const isa::Vm32Op& e = isa::vm32_op(code[off]);
        if (e.operand == isa::Vm32Operand::Illegal) {
            items.push_back({off, 1, false});
            off += 1;
        } else if (size - off < e.length) {
            items.push_back({off, size - off, false});  // cut off by the end of the code
            off = size;
        } else {
            items.push_back({off, e.length, true});
            off += e.length;
        }
    }
    std::set<std::uint32_t> starts;
    for (const auto& it : items) starts.insert(GUEST_BASE + it.off);
    starts.insert(GUEST_BASE + size);
    for (const auto& it : items) {
        if (!it.legal) continue;
        if (vm32_is_transfer(code[it.off])) {
            const std::uint32_t target = le32(code + it.off + 1);
            if (starts.count(target))
                labels.code[target] = labels.name_for(target, label_name(target));
        } else if (code[it.off] == isa::VM32_PUSH) {
            labels.note_data(le32(code + it.off + 1));
        }
    }
    if (starts.count(entry)) labels.code[entry] = labels.name_for(entry, "_start");

    KnownStack stack;
    for (const auto& it : items) {
        const std::uint32_t addr = GUEST_BASE + it.off;
        if (auto l = labels.code.find(addr); l != labels.code.end()) {
            out.label(l->second);
            stack.top.clear();
        }
        const unsigned op = code[it.off];
        const isa::Vm32Op& e = isa::vm32_op(op);
        if (!it.legal) {
            stack.top.clear();
            raw_bytes(out, code + it.off, it.length, addr,
                      e.operand == isa::Vm32Operand::Illegal
                          ? "illegal opcode " + std::to_string(op)
                          : std::string(e.mnemonic) + " cut off by the end of the code");
            continue;
        }
        const std::string text = vm32_text(code + it.off, labels);
        std::string bytes = hex8(addr) + " ";
        for (std::uint32_t j = 0; j < it.length; ++j) {
            char buf[4];
            std::snprintf(buf, sizeof buf, " %02X", code[it.off + j]);
            bytes += buf;
        }
        const std::uint32_t k = e.operand == isa::Vm32Operand::Word   ? le32(code + it.off + 1)
                                : e.operand == isa::Vm32Operand::Byte ? code[it.off + 1]
                                                                      : 0;
        if (op == isa::VM32_SYS) bytes += call_note(stack.call_number(k));
        stack.step(op, k);
        out.line(text, bytes);
    }
    if (auto l = labels.code.find(GUEST_BASE + size); l != labels.code.end()) out.label(l->second);
    return starts.count(entry) != 0;
}

}  // namespace

std::string disassemble(const std::vector<std::uint8_t>& file, const ExeHeader& h,
                        const std::string& name,
                        const std::map<std::uint32_t, std::string>& source_labels) {
    Listing out;
    const bool zr32 = h.target == 3;
    const std::uint32_t data_addr =
        GUEST_BASE +
        std::uint32_t((std::uint64_t{h.code_size} + h.gap_size + 15) & ~std::uint64_t{15});
    out.comment(name + ": " + (zr32 ? "ZR-32" : "TUQ-VM32") + " program, entry " + hex32(h.entry));
    out.comment("code " + std::to_string(h.code_size) + " bytes at " + hex32(GUEST_BASE) +
                ", gap " + std::to_string(h.gap_size) + ", data " + std::to_string(h.data_size) +
                " bytes at " + hex32(data_addr));
    out.comment("stack " + std::to_string(h.stack_size) +
                (h.stack_size ? "" : " (default " + std::to_string(DEFAULT_STACK_SIZE) + ")") +
                ", heap " + std::to_string(h.heap_size) +
                (h.heap_size ? "" : " (default " + std::to_string(DEFAULT_HEAP_SIZE) + ")"));
    out.line(zr32 ? ".target zr32" : ".target vm32");

    // The entry is a label when it starts an instruction; otherwise it is set outright.
    Listing body;
    const std::uint8_t* code = file.data() + ZRE_HEADER_SIZE;
    Labels labels;
    labels.source = &source_labels;
    const std::uint64_t data_end =
        GUEST_BASE + ((std::uint64_t{h.code_size} + h.gap_size + 15) & ~std::uint64_t{15}) +
        h.data_size;
    if (data_end <= 0xFFFFFFFFu) {  // a layout past 4 GiB cannot be loaded: no data names
        labels.data_start = data_addr;
        labels.data_end = std::uint32_t(data_end);
    }
    const bool entry_labelled = zr32 ? list_zr32(body, code, h.code_size, h.entry, labels)
                                     : list_vm32(body, code, h.code_size, h.entry, labels);
    if (!entry_labelled) out.line(".entry  " + hex32(h.entry));
    if (h.gap_size) out.line(".gap    " + std::to_string(h.gap_size));
    if (h.stack_size) out.line(".stack  " + std::to_string(h.stack_size));
    if (h.heap_size) out.line(".heap   " + std::to_string(h.heap_size));
    const std::uint32_t pad =
        std::uint32_t(file[5]) | std::uint32_t(file[6]) << 8 | std::uint32_t(file[7]) << 16;
    if (pad) out.line(".header_pad " + hex32(pad), "header bytes 5-7");
    if (const std::uint32_t spare = le32(file.data() + 36))
        out.line(".header_reserved " + hex32(spare), "header bytes 36-39");
    out.text += "\n";
    out.line(".code");
    out.text += body.text;

    const std::uint8_t* data = code + h.code_size;
    if (h.data_size) {
        out.text += "\n";
        out.line(".data");
        data_bytes(out, data, h.data_size, data_addr, labels.data);
    }
    const std::size_t used = ZRE_HEADER_SIZE + std::size_t(h.code_size) + h.data_size;
    if (file.size() > used) {
        out.text += "\n";
        out.line(".tail", "bytes after the data, not loaded");
        byte_runs(out, file.data() + used, file.size() - used, data_addr + h.data_size);
    }
    return out.text;
}

std::string instruction_at(const std::uint8_t* mem, std::uint64_t mem_size, std::uint32_t addr,
                           bool zr32, const std::map<std::uint32_t, std::string>& names,
                           std::uint32_t& length) {
    Labels labels;
    labels.code = names;
    labels.data = names;
    const auto inside = [&](std::uint64_t n) { return addr >= GUEST_BASE && addr + n <= mem_size; };
    if (zr32) {
        length = 4;
        if (!inside(4)) return "(outside guest memory)";
        Zr32Item it{addr};
        it.word = le32(mem + addr);
        it.is_long = isa::zr32_long(it.word) && inside(8);
        if (it.is_long) it.second = le32(mem + addr + 4), length = 8;
        const std::string text = zr32_text(it, labels);
        if (!text.empty()) return text;
        return ".word   " + hex32(it.word) + (it.is_long ? ", " + hex32(it.second) : "");
    }
    length = 1;
    if (!inside(1)) return "(outside guest memory)";
    const isa::Vm32Op& e = isa::vm32_op(mem[addr]);
    char raw[16];
    std::snprintf(raw, sizeof raw, ".byte   0x%02X", mem[addr]);
    if (e.operand == isa::Vm32Operand::Illegal || !inside(e.length)) return raw;
    length = e.length;
    return vm32_text(mem + addr, labels);
}

}  // namespace virari::tools
