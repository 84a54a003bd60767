// The aarch64 backend's encoder against the GNU assembler: each form the emitter and the shared
// routines write, next to the A64 assembly it stands for, is assembled both ways (by the emitter,
// and by aarch64-linux-gnu-as, read back with aarch64-linux-gnu-objdump) and the words compared.
// The emitter only writes bytes, so this runs on any host; it is skipped where the cross
// binutils are not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "virari/jit/a64/routines.h"

namespace {

using namespace virari::jit;

// One row of the table the first test walks. The emitter side and the text side are tied together
// only by order and by the number of pieces in the text, so a row must describe the same
// instructions, in the same order, as its function emits.
struct Form {
    // A plain function pointer, so a row's lambda can capture nothing and must take everything
    // from the emitter it is given. Rows that need a jump target build it from `e.at`, because
    // where a form lands in the buffer depends on the rows before it.
    void (*emit)(Emitter&);
    // Each piece must assemble to exactly one word, since the number of pieces is taken as the
    // number of words. A blank piece after a last "; " would be counted but assemble to nothing,
    // and would shift the comparison of the rows after it. Branch targets are written relative to
    // '.', the instruction's own address, so that they hold at whatever offset the row lands.
    const char* assembly;  // instructions separated by ';'
};

// Registers: RAX x0, RCX x1, RDX x2, RSI x3, RDI x4, R8 x5, R9 x6, RBX x19, RBP x20, R12 x21,
// R13 x22, R14 x23, R15 x24; x16 and x17 are the emitter's scratch.
const Form FORMS[] = {
    // The ALU group on registers, memory and constants.
    {[](Emitter& e) { alu_reg(e, false, ADD, RAX, RCX); }, "add w0, w0, w1"},
    {[](Emitter& e) { alu_reg(e, true, SUB, R14, RDX); }, "sub x23, x23, x2"},
    {[](Emitter& e) { alu_reg(e, false, AND, RSI, RDI); }, "and w3, w3, w4"},
    {[](Emitter& e) { alu_reg(e, false, OR, R8, R9); }, "orr w5, w5, w6"},
    {[](Emitter& e) { alu_reg(e, false, XOR, RAX, RAX); }, "eor w0, w0, w0"},
    {[](Emitter& e) { alu_reg(e, true, CMP, RCX, RDX); }, "cmp x1, x2"},
    {[](Emitter& e) { alu_mem(e, true, CMP, RAX, RBX, 16); }, "ldr x16, [x19, #16]; cmp x0, x16"},
    {[](Emitter& e) { alu_mem(e, false, ADD, RAX, RBX, 132); },
     "ldr w16, [x19, #132]; add w0, w0, w16"},
    {[](Emitter& e) { alu_mem(e, false, CMP, RSI, RBX, 6); }, "ldur w16, [x19, #6]; cmp w3, w16"},
    {[](Emitter& e) { alu_imm(e, false, ADD, R14, 5); }, "add w23, w23, #5"},
    {[](Emitter& e) { alu_imm(e, false, SUB, RAX, 4); }, "sub w0, w0, #4"},
    {[](Emitter& e) { alu_imm(e, false, ADD, RAX, 0xFFFFFFFCu); }, "sub w0, w0, #4"},
    {[](Emitter& e) { alu_imm(e, true, ADD, R14, 1u << 20); }, "add x23, x23, #0x100, lsl #12"},
    {[](Emitter& e) { alu_imm(e, true, ADD, R14, 3u << 20 | 7); },
     "add x23, x23, #0x300, lsl #12; add x23, x23, #7"},
    {[](Emitter& e) { alu_imm(e, true, SUB, R14, 5u << 24 | 7); },
     "movn x16, #0x6; movk x16, #0xfaff, lsl #16; add x23, x23, x16"},
    {[](Emitter& e) { alu_imm(e, false, CMP, RCX, 0xFFFFFFFFu); }, "cmn w1, #1"},
    {[](Emitter& e) { alu_imm(e, false, CMP, RSI, 0x00FFF000u); }, "cmp w3, #0xfff, lsl #12"},
    {[](Emitter& e) { alu_imm(e, false, CMP, RSI, 0x00FFEFFCu); },
     "movz w16, #0xeffc; movk w16, #0xff, lsl #16; cmp w3, w16"},
    {[](Emitter& e) { alu_imm(e, true, CMP, RAX, 0x80000000u); },
     "movn x16, #0xffff; movk x16, #0x8000, lsl #16; cmp x0, x16"},
    {[](Emitter& e) { alu_imm(e, false, AND, R14, 0xFFFFF); }, "and w23, w23, #0xfffff"},
    {[](Emitter& e) { alu_imm(e, false, AND, RAX, 0x80000001u); }, "and w0, w0, #0x80000001"},
    {[](Emitter& e) { alu_imm(e, false, XOR, RCX, 0x55555555u); }, "eor w1, w1, #0x55555555"},
    {[](Emitter& e) { alu_imm(e, true, OR, RDX, 0xF0); }, "orr x2, x2, #0xf0"},
    {[](Emitter& e) { alu_imm(e, false, AND, RAX, 0x12345); },
     "movz w16, #0x2345; movk w16, #0x1, lsl #16; and w0, w0, w16"},
    // Moves: loads and stores at each kind of displacement, registers, constants.
    {[](Emitter& e) { mov_load(e, false, R13, RBX, 0x44); }, "ldr w22, [x19, #0x44]"},
    {[](Emitter& e) { mov_load(e, true, R12, RBX, 16); }, "ldr x21, [x19, #16]"},
    {[](Emitter& e) { mov_load(e, false, RAX, RBX, -8); }, "ldur w0, [x19, #-8]"},
    {[](Emitter& e) { mov_load(e, true, RAX, RBX, 12); }, "ldur x0, [x19, #12]"},
    {[](Emitter& e) { mov_load(e, false, RAX, RBX, 40000); },
     "movz x17, #0x9c40; ldr w0, [x19, x17]"},
    {[](Emitter& e) { mov_store(e, false, RBX, 0x44, R13); }, "str w22, [x19, #0x44]"},
    {[](Emitter& e) { mov_store(e, true, RBX, 24, RAX); }, "str x0, [x19, #24]"},
    {[](Emitter& e) { mov_store(e, false, RBX, -300, RDX); },
     "movn x17, #0x12b; str w2, [x19, x17]"},
    {[](Emitter& e) { mov_reg(e, false, RAX, RCX); }, "mov w0, w1"},
    {[](Emitter& e) { mov_reg(e, true, RBX, RAX); }, "mov x19, x0"},
    {[](Emitter& e) { mov_imm32(e, RAX, 0); }, "movz w0, #0"},
    {[](Emitter& e) { mov_imm32(e, RDX, 0x10000); }, "movz w2, #0x1, lsl #16"},
    {[](Emitter& e) { mov_imm32(e, RSI, 0xFFFFFFFFu); }, "movn w3, #0"},
    {[](Emitter& e) { mov_imm32(e, RDI, 0xFFFF1234u); }, "movn w4, #0xedcb"},
    {[](Emitter& e) { mov_imm32(e, R8, 0x12345678); },
     "movz w5, #0x5678; movk w5, #0x1234, lsl #16"},
    {[](Emitter& e) { mov_imm64(e, RAX, 0x0000FFFF12345678u); },
     "movz x0, #0x5678; movk x0, #0x1234, lsl #16; movk x0, #0xffff, lsl #32"},
    {[](Emitter& e) { mov_mem_imm32(e, RBX, 0x40, 0); }, "str wzr, [x19, #0x40]"},
    {[](Emitter& e) { mov_mem_imm32(e, RBX, 0x40, 3); }, "movz w16, #3; str w16, [x19, #0x40]"},
    {[](Emitter& e) { lea(e, false, RDX, RAX, -4096); }, "sub w2, w0, #1, lsl #12"},
    {[](Emitter& e) { lea(e, true, RAX, R13, 8); }, "add x0, x22, #8"},
    {[](Emitter& e) { lea(e, true, RDX, R14, -0x300007); },
     "sub x2, x23, #0x300, lsl #12; sub x2, x2, #7"},
    {[](Emitter& e) { lea(e, true, RDX, R14, -0x3000007); },
     "movn x16, #0x6; movk x16, #0xfcff, lsl #16; add x2, x23, x16"},
    // Shifts, rotates, one-operand instructions, flags into registers.
    {[](Emitter& e) { shift_cl(e, SHL, RAX); }, "lsl w0, w0, w1"},
    {[](Emitter& e) { shift_cl(e, SHR, RAX); }, "lsr w0, w0, w1"},
    {[](Emitter& e) { shift_cl(e, SAR, RAX); }, "asr w0, w0, w1"},
    {[](Emitter& e) { shift_imm(e, SHL, R8, 3); }, "lsl w5, w5, #3"},
    {[](Emitter& e) { shift_imm(e, SHL, R8, 0); }, "lsl w5, w5, #0"},
    {[](Emitter& e) { shift_imm(e, SHR, R8, 31); }, "lsr w5, w5, #31"},
    {[](Emitter& e) { shift_imm(e, SAR, R8, 7); }, "asr w5, w5, #7"},
    {[](Emitter& e) { shift_imm64(e, SHR, RAX, 20); }, "lsr x0, x0, #20"},
    {[](Emitter& e) { ror_imm(e, false, RCX, 2); }, "ror w1, w1, #2"},
    {[](Emitter& e) { test_reg(e, false, RCX, RCX); }, "tst w1, w1"},
    {[](Emitter& e) { test_reg(e, true, RDX, RDX); }, "tst x2, x2"},
    {[](Emitter& e) { imul(e, false, RAX, RCX); }, "mul w0, w0, w1"},
    {[](Emitter& e) { neg(e, false, RAX); }, "neg w0, w0"},
    {[](Emitter& e) { neg(e, true, RCX); }, "neg x1, x1"},
    {[](Emitter& e) { not_(e, false, R9); }, "mvn w6, w6"},
    {[](Emitter& e) { div_u32(e, RCX); }, "udiv w16, w0, w1; msub w2, w16, w1, w0; mov w0, w16"},
    {[](Emitter& e) { movzx_byte(e, RSI, RAX); }, "uxtb w3, w0"},
    {[](Emitter& e) { movsx_byte(e, RAX, RAX); }, "sxtb w0, w0"},
    {[](Emitter& e) { push_reg(e, RCX); }, "str x1, [sp, #-16]!"},
    {[](Emitter& e) { setcc(e, CC_B, RAX); }, "cset w0, lo"},
    {[](Emitter& e) { setcc(e, CC_AE, RAX); }, "cset w0, hs"},
    {[](Emitter& e) { setcc(e, CC_E, RAX); }, "cset w0, eq"},
    {[](Emitter& e) { setcc(e, CC_NE, RAX); }, "cset w0, ne"},
    {[](Emitter& e) { setcc(e, CC_BE, RAX); }, "cset w0, ls"},
    {[](Emitter& e) { setcc(e, CC_A, RAX); }, "cset w0, hi"},
    {[](Emitter& e) { setcc(e, CC_L, RAX); }, "cset w0, lt"},
    {[](Emitter& e) { setcc(e, CC_GE, RAX); }, "cset w0, ge"},
    {[](Emitter& e) { setcc(e, CC_LE, RAX); }, "cset w0, le"},
    {[](Emitter& e) { setcc(e, CC_G, RAX); }, "cset w0, gt"},
    {[](Emitter& e) { cmov(e, false, CC_L, R8, RSI); }, "csel w5, w3, w5, lt"},
    {[](Emitter& e) { cmov(e, true, CC_AE, R14, RDX); }, "csel x23, x2, x23, hs"},
    // Memory: the frame, tables, guest accesses at each kind of displacement.
    {[](Emitter& e) { add_to_mem(e, true, RBX, 0x48, RAX); },
     "ldr x16, [x19, #0x48]; add x16, x16, x0; str x16, [x19, #0x48]"},
    {[](Emitter& e) { alu_mem_imm(e, true, ADD, RAX, 0x10, 1); },
     "ldr x16, [x0, #0x10]; add x16, x16, #0x1; str x16, [x0, #0x10]"},
    {[](Emitter& e) { alu_mem_imm(e, false, AND, RBX, -8, 0x12345); },
     "ldur w16, [x19, #-8]; mov w17, #0x2345; movk w17, #0x1, lsl #16; and w16, w16, w17; "
     "stur w16, [x19, #-8]"},
    {[](Emitter& e) { load_indexed(e, true, RDX, RDX, RCX, 8); }, "ldr x2, [x2, x1, lsl #3]"},
    {[](Emitter& e) { load_indexed(e, false, RAX, RDX, RCX, 4); }, "ldr w0, [x2, x1, lsl #2]"},
    {[](Emitter& e) { load_indexed(e, true, RAX, RDX, RCX, 1); }, "ldr x0, [x2, x1]"},
    {[](Emitter& e) { load_indexed(e, false, RAX, RDX, RCX, 8); },
     "add x16, x2, x1, lsl #3; ldr w0, [x16]"},
    {[](Emitter& e) { load_guest_sized(e, RAX, R12, RAX, 1, false); }, "ldrb w0, [x21, x0]"},
    {[](Emitter& e) { load_guest_sized(e, RAX, R12, RAX, 1, true); }, "ldrsb w0, [x21, x0]"},
    {[](Emitter& e) { load_guest_sized(e, RDX, R12, RAX, 2, false); }, "ldrh w2, [x21, x0]"},
    {[](Emitter& e) { load_guest_sized(e, RDX, R12, RAX, 2, true); }, "ldrsh w2, [x21, x0]"},
    {[](Emitter& e) { load_guest_sized(e, R9, R12, RAX, 4, false); }, "ldr w6, [x21, x0]"},
    {[](Emitter& e) { store_guest_sized(e, R12, RAX, RDX, 1); }, "strb w2, [x21, x0]"},
    {[](Emitter& e) { store_guest_sized(e, R12, RAX, RDX, 2); }, "strh w2, [x21, x0]"},
    {[](Emitter& e) { store_guest_sized(e, R12, RAX, RDI, 4); }, "str w4, [x21, x0]"},
    {[](Emitter& e) { load_guest_at(e, RSI, R12, R13, 0, 4); }, "ldr w3, [x21, x22]"},
    {[](Emitter& e) { load_guest_at(e, RSI, R12, R13, -8, 4); },
     "add x16, x21, x22; ldur w3, [x16, #-8]"},
    {[](Emitter& e) { load_guest_at(e, RDI, R12, R13, 2000, 4); },
     "add x16, x21, x22; ldr w4, [x16, #2000]"},
    {[](Emitter& e) { load_guest_at(e, RDI, R12, R13, -2000, 1); },
     "add x16, x21, x22; sub x16, x16, #2000; ldrsb w4, [x16]"},
    {[](Emitter& e) { load_guest_at(e, RDI, R12, RBP, 0x12345, 4); },
     "add x16, x21, x20; add x16, x16, #0x12, lsl #12; add x16, x16, #0x345; ldr w4, [x16]"},
    {[](Emitter& e) { load_guest_at(e, RDI, R12, RBP, -0x1234567, 4); },
     "add x16, x21, x20; movn x17, #0x4566; movk x17, #0xfedc, lsl #16; add x16, x16, x17; "
     "ldr w4, [x16]"},
    {[](Emitter& e) { store_guest_at(e, R12, R13, -4, R8, 4); },
     "add x16, x21, x22; stur w5, [x16, #-4]"},
    {[](Emitter& e) { store_guest_at(e, R12, RBP, 3, RCX, 1); },
     "add x16, x21, x20; strb w1, [x16, #3]"},
    {[](Emitter& e) { store_guest_at(e, R12, RAX, 0, RCX, 4); }, "str w1, [x21, x0]"},
    {[](Emitter& e) { store_guest_imm_at(e, R12, R13, -4, 0, 4); },
     "add x16, x21, x22; stur wzr, [x16, #-4]"},
    {[](Emitter& e) { store_guest_imm_at(e, R12, R13, 8, 0x1FF, 1); },
     "add x16, x21, x22; movz w17, #0xff; strb w17, [x16, #8]"},
    {[](Emitter& e) { store_guest_imm_at(e, R12, RAX, 0, 7, 4); },
     "add x16, x21, x0; movz w17, #7; str w17, [x16]"},
    // Control: jumps as emitted, patched and landed, jumps through registers.
    {[](Emitter& e) { jcc_rel32(e, CC_B); }, "b.lo .+4"},
    {[](Emitter& e) { jmp_rel32(e); }, "b .+4"},
    {[](Emitter& e) { jcc_to(e, CC_G, e.at + 8); }, "b.gt .+8"},
    {[](Emitter& e) { jcc_to(e, CC_AE, e.at - 0x40000); }, "b.hs .-0x40000"},
    {[](Emitter& e) { jmp_to(e, e.at - 16); }, "b .-16"},
    {[](Emitter& e) {
         call_rel32(e);
         // The jump to patch is named by the address just past it, which is `e.at` once the call
         // is written. The target is 0x2000 below that point, but the bl starts 4 bytes earlier,
         // so its displacement is -0x2000 + 4 = -0x1ffc.
         patch_rel32(e.at, e.at - 0x2000);
     },
     "bl .-0x1ffc"},
    {[](Emitter& e) { jmp_to(e, e.at + 0x100000); }, "b .+0x100000"},
    {[](Emitter& e) {
         jcc_rel32(e, CC_NE);
         // Taken after the branch is written, because a pending jump is known by the address that
         // follows it. The mov then fills the next 4 bytes, and landing at the position after it
         // gives the branch a distance of 4 + 4 = 8 bytes.
         std::uint8_t* jump = e.at;
         mov_reg(e, false, RAX, RCX);
         land_here(e, jump);
     },
     "b.ne .+8; mov w0, w1"},
    {[](Emitter& e) { ret(e); }, "ret"},
    {[](Emitter& e) { jmp_reg(e, RDX); }, "br x2"},
    {[](Emitter& e) { call_reg(e, RAX); }, "blr x0"},
    {[](Emitter& e) { patch_lea(lea_patchable(e, true, RAX, R14), 5 << 20); },
     "movz w16, #0x50, lsl #16; add x0, x23, x16"},
    // The shared routines.
    {[](Emitter& e) { emit_entry_prologue(e); },
     "stp x29, x30, [sp, #-64]!; mov x29, sp; stp x19, x20, [sp, #16]; "
     "stp x21, x22, [sp, #32]; stp x23, x24, [sp, #48]; mov x19, x0; mov x0, x1"},
    {[](Emitter& e) { emit_exit_epilogue(e); },
     "ldp x19, x20, [sp, #16]; ldp x21, x22, [sp, #32]; ldp x23, x24, [sp, #48]; "
     "ldp x29, x30, [sp], #64; ret"},
    {[](Emitter& e) { emit_helper_call(e, reinterpret_cast<const void*>(0xAAAABBBB0000u)); },
     "movz x16, #0xbbbb, lsl #16; movk x16, #0xaaaa, lsl #32; blr x16"},
    {[](Emitter& e) { emit_signed_divide(e, false); }, "sdiv w16, w0, w1; mov w0, w16"},
    {[](Emitter& e) { emit_signed_divide(e, true); }, "sdiv w16, w0, w1; msub w2, w16, w1, w0"},
    {[](Emitter& e) { load_keyed(e, RAX, 0x12345678, 0xDEADBEEF); },
     "movz w0, #0x5678; movk w0, #0x1234, lsl #16"},
    {[](Emitter& e) { emit_exit_at_pc(e, RAX, 0x50, 0x54, 2, e.at); },
     "str w0, [x19, #0x50]; movz w16, #2; str w16, [x19, #0x54]; b .-12"},
};

// Used both to write the assembler's source and to count a form's words, so the two cannot
// disagree. The space after a ';' stays at the front of the next piece, where the assembler
// ignores it.
std::vector<std::string> split(const char* assembly) {
    std::vector<std::string> lines;
    std::stringstream in(assembly);
    std::string line;
    while (std::getline(in, line, ';')) lines.push_back(line);
    return lines;
}

// The instruction words objdump shows for the object file at `path`, in order.
std::vector<std::uint32_t> disassembled_words(const std::string& path) {
    // The suffix is added to the whole object name, so "x.o" is listed in "x.o.txt"; the clean-up
    // at the end of the test spells out that same name.
    const std::string listing = path + ".txt";
    const std::string command =
        "aarch64-linux-gnu-objdump -d " + path + " > " + listing + " 2>/dev/null";
    std::vector<std::uint32_t> words;
    // A failed objdump gives an empty list rather than an error of its own; the caller's bounds
    // assertion then stops at the first form.
    if (std::system(command.c_str()) != 0) return words;
    std::ifstream in(listing);
    // Takes the hex address, its colon and then exactly eight hex digits, as in "   4:  cb0202f7
    // sub ...", capturing the digits. A label line such as "0000000000000000 <.text>:" has no
    // colon right after the number and is passed over. Only the word is kept, so it does not
    // matter which alias objdump prints, say mov for movz.
    const std::regex line_re(R"(^\s*[0-9a-f]+:\s+([0-9a-f]{8})\s)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, line_re))
            words.push_back(std::uint32_t(std::stoul(m[1].str(), nullptr, 16)));
    return words;
}

// Asks both tools for their version and throws the output away. The shell's && gives status 0 only
// if both ran, so having just one of them counts as having neither.
bool have_cross_binutils() {
    return std::system(
               "aarch64-linux-gnu-as --version >/dev/null 2>&1 && "
               "aarch64-linux-gnu-objdump --version >/dev/null 2>&1") == 0;
}

// All forms go through one run of the assembler and one of objdump, in table order, instead of one
// run per form. The two streams of words are then cut back into forms: ours by the byte offsets
// recorded while emitting, theirs by the number of pieces in each text.
TEST(A64Emitter, EveryFormAssemblesAsTheGnuAssemblerDoes) {
    if (!have_cross_binutils()) GTEST_SKIP() << "aarch64-linux-gnu-as / objdump not installed";
    // Ours: every form into one buffer, each form's words remembered by where they start.
    static std::uint8_t buffer[1 << 16];
    Emitter e{buffer, buffer + sizeof buffer, false};
    // Byte offsets into the buffer, one per form and a closing one for the end, so that form i
    // always spans starts[i] to starts[i + 1].
    std::vector<std::size_t> starts;
    std::ostringstream source;
    for (const Form& f : FORMS) {
        // Must be read before the form is emitted, as emitting moves `e.at`.
        starts.push_back(std::size_t(e.at - buffer));
        f.emit(e);
        // One instruction to a line, in the order the emitter wrote them, so the nth word of the
        // listing answers the nth piece of the table.
        for (const std::string& line : split(f.assembly)) source << line << "\n";
    }
    // If the buffer had run out, the recorded offsets would no longer describe whole forms, so
    // nothing after this point would be worth comparing.
    ASSERT_FALSE(e.full);
    // The closing offset: without it the last form would have no starts[i + 1] to end at.
    starts.push_back(std::size_t(e.at - buffer));

    // Theirs.
    const std::string base = testing::TempDir() + "virari_a64_forms";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the assembler opens it.
    std::ofstream(base + ".s") << source.str();
    const std::string assemble =
        "aarch64-linux-gnu-as " + base + ".s -o " + base + ".o 2>" + base + ".err";
    // A refusal leaves the test here, before the clean-up, so the source and the assembler's
    // messages in the .err file stay behind to be read.
    ASSERT_EQ(std::system(assemble.c_str()), 0) << "the assembler refused " << base << ".s";
    const std::vector<std::uint32_t> theirs = disassembled_words(base + ".o");

    std::size_t at = 0;  // the form's first word in theirs
    for (std::size_t i = 0; i < std::size(FORMS); ++i) {
        // The position in `theirs` advances by this count, not by the number of words we emitted.
        // A form that emits three words for two pieces therefore fails alone, and the forms after
        // it still line up.
        const std::size_t count = split(FORMS[i].assembly).size();
        // Bytes to words, each A64 instruction being 4 bytes: a form spanning offsets 40 to 48 has
        // two words.
        std::vector<std::uint32_t> ours((starts[i + 1] - starts[i]) / 4);
        // The buffer is an array of bytes, so the words are copied out; reading it through a cast
        // pointer would break the aliasing rules and might be misaligned.
        std::memcpy(ours.data(), buffer + starts[i], ours.size() * 4);
        // Guards the iterators below, which would otherwise run past the end when the listing
        // holds fewer words than the table has pieces.
        ASSERT_LE(at + count, theirs.size());
        const std::vector<std::uint32_t> expected(theirs.begin() + long(at),
                                                  theirs.begin() + long(at + count));
        // Both sides in hex for the failure message, as gtest would print the vectors' elements in
        // decimal.
        std::ostringstream shown;
        for (std::uint32_t w : ours) shown << std::hex << w << " ";
        shown << "vs ";
        for (std::uint32_t w : expected) shown << std::hex << w << " ";
        // Comparing vectors compares their lengths too, so a missing or extra word fails as well
        // as a wrong one. An EXPECT rather than an ASSERT, so one run reports every form that
        // differs.
        EXPECT_EQ(ours, expected) << FORMS[i].assembly << ": " << shown.str();
        at += count;
    }
    // Reached after mismatches too, so only an early stop above leaves files in the temporary
    // directory.
    for (const char* ext : {".s", ".o", ".o.txt", ".err"}) std::remove((base + ext).c_str());
}

// The logical immediates the emitter finds are exactly the ones A64 has: a rotated run of ones
// repeated in 2, 4, ... 64 bits.  Checked against a brute-force list of every such value.
TEST(A64Emitter, LogicalImmediatesAreExactlyTheRotatedRuns) {
    // Sizes 2, 4, ... 64 with size - 1 run lengths and size rotations each give 2 + 12 + 56 + 240
    // + 992 + 4032 = 5334 values.
    std::vector<std::uint64_t> encodable;
    // The run stops one short of the element's size: a full element would repeat to all ones,
    // which, like zero, A64 cannot encode. Both are among the refused values below.
    for (unsigned size = 2; size <= 64; size *= 2)
        for (unsigned ones = 1; ones < size; ++ones)
            for (unsigned r = 0; r < size; ++r) {
                // Size 64 has its own case because shifting a 64-bit value by 64 is undefined.
                const std::uint64_t mask = size == 64 ? ~0ull : (1ull << size) - 1;
                const std::uint64_t run = (1ull << ones) - 1;
                // Rotates the run right by r within `size` bits. For size 8, three ones and r = 1,
                // 0x07 becomes 0x03 | 0x380 = 0x383, and the mask leaves 0x83. A rotation of 0 is
                // kept apart because size - r would be a shift by 64 for the largest element.
                std::uint64_t element = r == 0 ? run : ((run >> r) | (run << (size - r))) & mask;
                std::uint64_t v = 0;
                // Copies the element across all 64 bits, so 0x83 becomes 0x8383838383838383; at
                // size 64 the loop runs once.
                for (unsigned at = 0; at < 64; at += size) v |= element << at;
                encodable.push_back(v);
            }
    std::uint32_t field = 0;
    // Only the yes or no is checked here, not the value left in `field`; the encoded bits are
    // compared by the and, orr and eor rows of the table.
    for (std::uint64_t v : encodable) EXPECT_TRUE(a64_detail::logical_immediate(v, true, field));
    // Zero and all ones have no edge between ones and zeros; 0x12345 and 0x5 hold separate runs
    // that do not repeat across 64 bits; the last breaks a 16-bit pattern in its lowest byte.
    for (std::uint64_t v : {0ull, ~0ull, 0x12345ull, 0x5ull, 0xFF00FF00FF00FF01ull})
        EXPECT_FALSE(a64_detail::logical_immediate(v, true, field)) << std::hex << v;
    // With false the value is judged as 32 bits wide, where 0xFFFF is a single run of sixteen
    // ones. In the next check bit 40 adds a second run that makes no repeating pattern, so the
    // 64-bit value must be refused.
    EXPECT_TRUE(a64_detail::logical_immediate(0x0000FFFFu, false, field));
    EXPECT_FALSE(a64_detail::logical_immediate(0x0000FFFFu | 1ull << 40, true, field));
}

}  // namespace
