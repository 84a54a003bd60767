// The TUQ-VM32 bytecode, described once: opcodes, mnemonics and lengths.  The interpreter, the
// assembler and the disassembler all read this table.
//
// An instruction is one opcode byte, then nothing (length 1), a 32-bit little-endian operand k
// (length 5) or one unsigned byte n, the system-call count (length 2).
#pragma once

#include <cstdint>

namespace virari::isa {

enum class Vm32Operand : std::uint8_t { Illegal, None, Word, Byte };

struct Vm32Op {
    const char* mnemonic;  // "" for an illegal opcode
    Vm32Operand operand;
    std::uint8_t length;  // 0 for an illegal opcode
};

// X(opcode, MNEMONIC, operand)
#define VIRARI_VM32_OPS(X) \
    X(0, HALT, None)       \
    X(1, PUSH, Word)       \
    X(2, LEA, Word)        \
    X(4, LOADB, None)      \
    X(6, LOADW, None)      \
    X(7, STOREB, None)     \
    X(8, STOREW, None)     \
    X(9, DUP, None)        \
    X(10, DROP, None)      \
    X(11, SWAP, None)      \
    X(12, SXB, None)       \
    X(16, ADD, None)       \
    X(17, SUB, None)       \
    X(18, MUL, None)       \
    X(19, DIV, None)       \
    X(20, REM, None)       \
    X(21, AND, None)       \
    X(22, OR, None)        \
    X(23, XOR, None)       \
    X(24, SHL, None)       \
    X(25, SRA, None)       \
    X(26, SRL, None)       \
    X(27, SEQ, None)       \
    X(28, SNE, None)       \
    X(29, SLT, None)       \
    X(30, SLE, None)       \
    X(31, SGT, None)       \
    X(32, SGE, None)       \
    X(33, NEG, None)       \
    X(34, LNOT, None)      \
    X(35, NOT, None)       \
    X(48, JMP, Word)       \
    X(49, JZ, Word)        \
    X(50, JNZ, Word)       \
    X(51, CALL, Word)      \
    X(52, CALLI, None)     \
    X(53, ENTER, Word)     \
    X(54, LEAVE, None)     \
    X(55, ADJ, Word)       \
    X(56, PUSHACC, None)   \
    X(57, POPACC, None)    \
    X(58, SYS, Byte)       \
    X(59, BCOPY, Word)

enum Vm32Opcode : std::uint8_t {
#define VIRARI_VM32_ENUM(num, name, operand) VM32_##name = num,
    VIRARI_VM32_OPS(VIRARI_VM32_ENUM)
#undef VIRARI_VM32_ENUM
};

// The two-operand group (pop b, pop a, push a op b) is opcodes 16 to 32.
constexpr unsigned VM32_FIRST_BINARY = 16;
constexpr unsigned VM32_LAST_BINARY = 32;
constexpr int VM32_OPCODE_COUNT = 256;
constexpr unsigned VM32_MAX_SYSCALL_ARGS = 5;  // SYS n: n from 1 to 5

constexpr std::uint8_t vm32_length(Vm32Operand operand) {
    return operand == Vm32Operand::None   ? 1
           : operand == Vm32Operand::Word ? 5
           : operand == Vm32Operand::Byte ? 2
                                          : 0;
}

struct Vm32Table {
    Vm32Op ops[VM32_OPCODE_COUNT];
    constexpr Vm32Table() : ops{} {
        for (auto& op : ops) op = Vm32Op{"", Vm32Operand::Illegal, 0};
#define VIRARI_VM32_ROW(num, name, operand) \
    ops[num] = Vm32Op{#name, Vm32Operand::operand, vm32_length(Vm32Operand::operand)};
        VIRARI_VM32_OPS(VIRARI_VM32_ROW)
#undef VIRARI_VM32_ROW
    }
};
inline constexpr Vm32Table vm32_table{};

inline constexpr const Vm32Op& vm32_op(unsigned opcode) {
    return vm32_table.ops[opcode & 255];
}

}  // namespace virari::isa
