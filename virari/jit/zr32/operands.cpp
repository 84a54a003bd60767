// Guest registers and operands into host registers and back: each guest register lives in the
// host register the run gave it (Translator::host_reg) or in the Frame; r0 reads 0 and takes no
// writes.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/jit/backend.h"
#include "virari/jit/zr32/translator.h"

namespace virari::jit::zr32 {

// A constant the guest chose (a long form's immediate, an address) into a host register,
// never written into host code as itself.
void load_guest_const(BlockBuilder& b, unsigned host, u32 value) {
    load_keyed(b.e, host, value, b.t.key);
}

// Guest register `guest` into host register `host`.
void load_reg(BlockBuilder& b, unsigned host, unsigned guest) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0)
        alu_reg(b.e, false, XOR, host, host);
    else if (own != IN_FRAME)
        mov_reg(b.e, false, host, own);
    else
        mov_load(b.e, false, host, RBX, reg_at(guest));
}

// Host register `host` into guest register `guest` (nothing for r0).
void put_reg(BlockBuilder& b, unsigned guest, unsigned host) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0) return;
    if (own != IN_FRAME)
        mov_reg(b.e, false, own, host);
    else
        mov_store(b.e, false, RBX, reg_at(guest), host);
}

void put_const(BlockBuilder& b, unsigned guest, u32 value) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0) return;
    if (own != IN_FRAME)
        mov_imm32(b.e, own, value);
    else
        mov_mem_imm32(b.e, RBX, reg_at(guest), value);
}

// The host register that holds guest register `guest`: its own, or `temp` loaded with it.
unsigned value_of(BlockBuilder& b, unsigned temp, unsigned guest) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest != 0 && own != IN_FRAME) return own;
    load_reg(b, temp, guest);
    return temp;
}

// ecx = B = r[rs2] + imm.
void operand_b(BlockBuilder& b, const Insn& in) {
    if (in.rs2 == 0) {
        load_keyed(b.e, RCX, in.imm, in.is_long ? b.t.key : 0);  // a short one: 13 bits
        return;
    }
    load_reg(b, RCX, in.rs2);
    if (in.imm == 0) return;
    if (in.is_long) {
        load_guest_const(b, RDX, in.imm);
        alu_reg(b.e, false, ADD, RCX, RDX);
    } else {
        alu_imm(b.e, false, ADD, RCX, in.imm);
    }
}

// eax = A, ecx = B.
void operands(BlockBuilder& b, const Insn& in) {
    load_reg(b, RAX, in.rs1);
    operand_b(b, in);
}

// eax = A op B, for the two-operand ALU group (ADD gives S).
void alu_ab(BlockBuilder& b, const Insn& in, Alu op) {
    const std::uint8_t own = b.t.host_reg[in.rs1];
    if (op == ADD && in.rs2 == 0 && !in.is_long && in.rs1 != 0 && own != IN_FRAME) {
        lea(b.e, false, RAX, own, std::int32_t(in.imm));
        return;
    }
    load_reg(b, RAX, in.rs1);
    if (in.rs2 == 0 && !in.is_long) {
        // Adding, subtracting, or-ing or xor-ing 0 leaves A as it is; and-ing it does not.
        if (in.imm != 0 || op == CMP || op == AND) alu_imm(b.e, false, op, RAX, in.imm);
        return;
    }
    if (in.imm == 0) {
        alu_reg(b.e, false, op, RAX, value_of(b, RCX, in.rs2));
        return;
    }
    operand_b(b, in);
    alu_reg(b.e, false, op, RAX, RCX);
}

namespace {

// ADD, SUB, AND, OR, XOR as the host's ALU operation.
Alu alu_of(unsigned guest_op) {
    switch (guest_op) {
        case isa::ZR32_ADD: return ADD;
        case isa::ZR32_SUB: return SUB;
        case isa::ZR32_AND: return AND;
        case isa::ZR32_OR: return OR;
        default: return XOR;
    }
}

// dst = dst op src for a guest instruction the host computes in one two-operand instruction.
void combine(Emitter& e, unsigned guest_op, unsigned dst, unsigned src) {
    switch (guest_op) {
        case isa::ZR32_ADD: alu_reg(e, false, ADD, dst, src); break;
        case isa::ZR32_SUB: alu_reg(e, false, SUB, dst, src); break;
        case isa::ZR32_AND: alu_reg(e, false, AND, dst, src); break;
        case isa::ZR32_OR: alu_reg(e, false, OR, dst, src); break;
        case isa::ZR32_XOR: alu_reg(e, false, XOR, dst, src); break;
        default: imul(e, false, dst, src); break;  // MUL
    }
}

}  // namespace

// rd = rs1 op B straight in rd's host register, for ADD, SUB, AND, OR, XOR and MUL: false
// (nothing emitted) when rd has no host register of its own or is the B register (which the
// first move would overwrite).
bool alu_in_place(BlockBuilder& b, const Insn& in) {
    const std::uint8_t own = b.t.host_reg[in.rd];
    if (in.rd == 0 || own == IN_FRAME || (in.rd == in.rs2 && in.rd != in.rs1)) return false;
    if (in.rs2 == 0 && !in.is_long && in.op != isa::ZR32_MUL) {
        // A short immediate (13 bits, never a key's business) goes into the instruction.
        if (in.rd != in.rs1) load_reg(b, own, in.rs1);
        alu_imm(b.e, false, alu_of(in.op), own, in.imm);
        return true;
    }
    unsigned src;
    if (in.rs2 != 0 && in.imm == 0) {
        src = value_of(b, RCX, in.rs2);
    } else {
        operand_b(b, in);
        src = RCX;
    }
    if (in.rd != in.rs1) load_reg(b, own, in.rs1);
    combine(b.e, in.op, own, src);
    return true;
}

// The flags of a BR's comparison: rs1 with rs2 (or 0).
void compare_for_branch(BlockBuilder& b, const Insn& br) {
    const unsigned x = value_of(b, RAX, br.rs1);
    if (br.rs2 == 0)
        alu_imm(b.e, false, CMP, x, 0);
    else
        alu_reg(b.e, false, CMP, x, value_of(b, RCX, br.rs2));
}

}  // namespace virari::jit::zr32

#endif
