// Homes.  A block that jumps back to its own start keeps up to three of its frame words in host
// registers (R11, R10, R9, taken from the stack words' six) from its entry to its way out; a
// computed load that could read them has them written first, and a computed store that could
// reach them leaves the block first.  The first pass records how
// the block uses its frame; the second chooses the homes from that.
//
// A load of a home gives its register itself as the value; before the register changes (a
// store to the home, a selection's join, a reload), the words still holding the old value move
// to a fresh register.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>

namespace virari::jit::vm32 {

int home_index(const Builder& b, unsigned reg) {
    for (int i = 0; i < b.home.count; ++i)
        if (HOME_REGS[i] == reg) return i;
    return -1;
}

void release_home(Builder& b, unsigned h) {
    if (b.st.refs[h] == 0) return;
    const unsigned r = take_reg(b);
    mov_reg(b.e, false, r, h);
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked || !holds_reg(s.v) || s.v.reg != h) continue;
        s.v.reg = std::uint8_t(r);
        --b.st.refs[h];
        ++b.st.refs[r];
    }
}

// The home holding the word at fp + k, or -1.
int home_of(const Builder& b, i32 k, u32 width) {
    if (width != 4) return -1;
    for (int i = 0; i < b.home.count; ++i)
        if (b.home.k[i] == k) return i;
    return -1;
}

// Whether bytes [fp + k, fp + k + width) touch a home other than as that exact word.
bool touches_homes(const Builder& b, i32 k, u32 width) {
    for (int i = 0; i < b.home.count; ++i)
        if (i64{k} < i64{b.home.k[i]} + 4 && i64{k} + width > b.home.k[i]) return true;
    return false;
}

void write_homes(Builder& b) {
    for (int i = 0; i < b.home.count; ++i) store_guest(b, 4, RBP, b.home.k[i], HOME_REGS[i]);
}

void load_homes(Builder& b) {
    for (int i = 0; i < b.home.count; ++i) load_guest(b, 4, HOME_REGS[i], RBP, b.home.k[i]);
}

// The first pass records each frame access, to choose the homes from.
void note_use(Builder& b, i32 k, u32 width, bool store) {
    for (int i = 0; i < b.seen.use_count; ++i) {
        FrameUse& u = b.seen.uses[i];
        if (u.k == k && u.width == width) {
            ++(store ? u.stores : u.loads);
            return;
        }
    }
    if (b.seen.use_count == MAX_FRAME_USES) {
        b.seen.uses_overflow = true;
        return;
    }
    b.seen.uses[b.seen.use_count++] = FrameUse{k, width, store ? 0u : 1u, store ? 1u : 0u};
}

// Chooses the homes of a block that jumps back to its own start: the frame words it stores
// to, then those it loads most, used at least twice and only as whole words.
void choose_homes(Builder& b) {
    b.home.count = 0;
    if (!b.seen.loops || b.seen.moves_fp || b.seen.uses_overflow) return;
    bool taken[MAX_FRAME_USES] = {};
    while (b.home.count < b.home.limit) {
        int best = -1;
        u32 best_score = 0;
        for (int i = 0; i < b.seen.use_count; ++i) {
            const FrameUse& u = b.seen.uses[i];
            // Offsets beyond a byte would put guest-chosen bytes into host code.
            if (taken[i] || u.width != 4 || u.loads + u.stores < 1 || !small(u32(u.k))) continue;
            bool alone = true;
            for (int j = 0; j < b.seen.use_count; ++j)
                if (j != i && i64{b.seen.uses[j].k} < i64{u.k} + 4 &&
                    i64{b.seen.uses[j].k} + b.seen.uses[j].width > u.k)
                    alone = false;
            if (!alone) continue;
            const u32 score = (u.stores ? 1u << 16 : 0u) + u.loads + u.stores;
            if (score > best_score) {
                best = i;
                best_score = score;
            }
        }
        if (best < 0) break;
        taken[best] = true;
        b.home.stored[b.home.count] = b.seen.uses[best].stores > 0;
        b.home.k[b.home.count++] = b.seen.uses[best].k;
    }
    b.home.lo = b.home.hi = 0;
    for (int i = 0; i < b.home.count; ++i) {
        b.home.lo = i == 0 ? b.home.k[i] : std::min(b.home.lo, b.home.k[i]);
        b.home.hi = i == 0 ? b.home.k[i] + 4 : std::max(b.home.hi, b.home.k[i] + 4);
    }
}

}  // namespace virari::jit::vm32

#endif
