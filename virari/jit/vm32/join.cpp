// Where the two ways of a selection meet.  The first way's state (sel.first, its frame stores
// in sel.first_deferred) and the second's (st, sel.deferred) become one: conditional moves on
// the branch's condition give each differing stack word, frame word and home the value of the
// way that ran, and the count the instructions it ran.  Everything that could make the join
// fail is decided (a JoinPlan) before anything is emitted, so that a failed selection leaves
// no code behind.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>
#include <cstring>

namespace virari::jit::vm32 {

namespace {

// One value of the joined state: `first` where the first way ran, else `second`.
struct Merge {
    Value first, second;
    unsigned reg;
};
constexpr int MAX_MERGES = 16;

struct JoinPlan {
    int lo, hi;   // the slots either way may track
    u32 updated;  // homes a way stores to: they change at the join
    // Words that differ between the ways (or that one way pushed and the other left in memory)
    // join in a register where one is free, one for each distinct pair of values, the words
    // nearest the top first; the others are stored where the ways join, through a conditional
    // move, and from then on known only in memory.
    int wanted[SLOT_COUNT];
    int wanted_count;
    Merge merges[MAX_MERGES];
    int merge_count;
    int in_memory[SLOT_COUNT];
    int in_memory_count;
    bool written[SLOT_COUNT];  // joined through memory
    // Frame words stored on either way, each once.
    Deferred keys[2 * MAX_DEFERRED];
    int key_count;
    // A frame word's new value held in a home that itself changes at the join is copied first,
    // so that no home's update changes another word's source.
    unsigned copy_from[MAX_HOMES], copy_to[MAX_HOMES];
    int copy_count;
};

bool same_value(const Value& x, const Value& y) {
    return x.kind == y.kind && x.reg == y.reg && x.k == y.k;
}

// The register holding v: its own, or `scratch` loaded with it.
unsigned value_in(Builder& b, const Value& v, unsigned scratch) {
    if (v.kind == Kind::REG) return v.reg;
    load_value(b, scratch, v);
    return scratch;
}

// The frame stores of way 0 (the first) or 1 (the second).
Deferred* way_stores(Builder& b, int way, int& n) {
    n = way == 0 ? b.sel.first_deferred_count : b.sel.deferred_count;
    return way == 0 ? b.sel.first_deferred : b.sel.deferred;
}

bool moves(const JoinPlan& p, const Value& v) {
    return v.kind == Kind::REG && (p.updated >> v.reg & 1);
}

// The homes that change, and the stack words that differ.
void plan_slots(Builder& b, JoinPlan& p) {
    const Tracking& a = b.sel.first;
    const Tracking& s = b.st;
    p.lo = std::min(a.lo, s.lo);
    p.hi = std::max(a.hi, s.hi);
    for (int way = 0; way < 2; ++way) {
        int n = 0;
        const Deferred* d = way_stores(b, way, n);
        for (int i = 0; i < n; ++i) {
            const int h = home_of(b, d[i].k, d[i].width);
            if (h >= 0) p.updated |= 1u << HOME_REGS[h];
        }
    }
    for (int i = p.hi - 1; i >= p.lo; --i) {
        const Slot& x = a.slots[i];
        const Slot& y = s.slots[i];
        if (!x.tracked && !y.tracked) continue;
        if (x.tracked != y.tracked) {
            // Known on one way only: a word also in memory needs nothing.
            if ((x.tracked && x.pending) || (y.tracked && y.pending))
                p.in_memory[p.in_memory_count++] = i;
            continue;
        }
        if (same_value(x.v, y.v) && !moves(p, x.v)) continue;
        p.wanted[p.wanted_count++] = i;
    }
}

// The frame words stored on either way; false when two overlap without being the same word.
bool plan_frame_words(Builder& b, JoinPlan& p) {
    for (int way = 0; way < 2; ++way) {
        int n = 0;
        const Deferred* d = way_stores(b, way, n);
        for (int i = 0; i < n; ++i) {
            bool known = false;
            for (int j = 0; j < p.key_count; ++j) {
                const Deferred& key = p.keys[j];
                if (key.k == d[i].k && key.width == d[i].width) {
                    known = true;
                } else if (i64{d[i].k} < i64{key.k} + key.width &&
                           i64{d[i].k} + d[i].width > key.k) {
                    return false;
                }
            }
            if (!known) p.keys[p.key_count++] = d[i];
        }
    }
    return true;
}

// Registers for the copies of changing homes and for the merged words; false when a copy
// finds none.
bool plan_registers(Builder& b, JoinPlan& p, unsigned cond_reg) {
    const u32 busy = regs_of(b.sel.first) | regs_of(b.st) |
                     regs_of(b.sel.first_deferred, b.sel.first_deferred_count) |
                     regs_of(b.sel.deferred, b.sel.deferred_count) | 1u << cond_reg;
    int free_at = 0;
    const auto free_reg = [&]() -> int {
        while (free_at < b.value_regs && (busy >> VALUE_REGS[free_at] & 1)) ++free_at;
        return free_at < b.value_regs ? VALUE_REGS[free_at++] : -1;
    };
    for (int way = 0; way < 2; ++way) {
        int n = 0;
        const Deferred* d = way_stores(b, way, n);
        for (int i = 0; i < n; ++i) {
            if (!moves(p, d[i].v)) continue;
            bool known = false;
            for (int c = 0; c < p.copy_count; ++c) known |= p.copy_from[c] == d[i].v.reg;
            if (known) continue;
            const int r = free_reg();
            if (r < 0 || p.copy_count == MAX_HOMES) return false;
            p.copy_from[p.copy_count] = d[i].v.reg;
            p.copy_to[p.copy_count++] = unsigned(r);
        }
    }
    for (int w = 0; w < p.wanted_count; ++w) {
        const Value& x = b.sel.first.slots[p.wanted[w]].v;
        const Value& y = b.st.slots[p.wanted[w]].v;
        bool seen = false;
        for (int m = 0; m < p.merge_count; ++m)
            seen |= same_value(p.merges[m].first, x) && same_value(p.merges[m].second, y);
        if (seen) continue;
        const int r = p.merge_count < MAX_MERGES ? free_reg() : -1;
        if (r >= 0)
            p.merges[p.merge_count++] = Merge{x, y, unsigned(r)};
        else
            p.in_memory[p.in_memory_count++] = p.wanted[w];
    }
    return true;
}

// dst = src where the first way ran.
void keep_first(Builder& b, unsigned cond_reg, Cond first_runs, unsigned dst, unsigned src) {
    test_reg(b.e, false, cond_reg, cond_reg);
    cmov(b.e, false, first_runs, dst, src);
}

// The stack words: in their merge registers, or through memory.
void emit_stack_words(Builder& b, JoinPlan& p, unsigned cond_reg, Cond first_runs) {
    for (int m = 0; m < p.merge_count; ++m) {
        load_value(b, p.merges[m].reg, p.merges[m].second);
        const unsigned src = value_in(b, p.merges[m].first, RAX);
        keep_first(b, cond_reg, first_runs, p.merges[m].reg, src);
    }
    for (int m = 0; m < p.in_memory_count; ++m) {
        const int i = p.in_memory[m];
        const Slot& x = b.sel.first.slots[i];
        const Slot& y = b.st.slots[i];
        // rdx: the second way's word (or memory's); the first way's replaces it when it ran.
        if (y.tracked)
            load_value(b, RDX, y.v);
        else
            load_guest(b, 4, RDX, R13, slot_depth(i));
        unsigned src = RAX;
        if (x.tracked)
            src = value_in(b, x.v, RAX);
        else
            load_guest(b, 4, RAX, R13, slot_depth(i));
        keep_first(b, cond_reg, first_runs, RDX, src);
        store_guest(b, 4, R13, slot_depth(i), RDX);
        p.written[i] = true;
    }
}

// Copies the homes that change and are some frame word's new value.
void emit_home_copies(Builder& b, const JoinPlan& p) {
    for (int c = 0; c < p.copy_count; ++c) {
        mov_reg(b.e, false, p.copy_to[c], p.copy_from[c]);
        for (int way = 0; way < 2; ++way) {
            int n = 0;
            Deferred* d = way_stores(b, way, n);
            for (int i = 0; i < n; ++i)
                if (d[i].v.kind == Kind::REG && d[i].v.reg == p.copy_from[c])
                    d[i].v.reg = std::uint8_t(p.copy_to[c]);
        }
    }
}

const Deferred* find_store(const Deferred* d, int n, const Deferred& key) {
    for (int i = 0; i < n; ++i)
        if (d[i].k == key.k && d[i].width == key.width) return &d[i];
    return nullptr;
}

// The frame words stored on either way: in their homes, or in memory, where the way that did
// not store one keeps what memory holds.
void emit_frame_words(Builder& b, const JoinPlan& p, unsigned cond_reg, Cond first_runs) {
    const Cond second_runs = Cond(first_runs ^ 1);
    for (int i = 0; i < p.key_count; ++i) {
        const Deferred* x = find_store(b.sel.first_deferred, b.sel.first_deferred_count, p.keys[i]);
        const Deferred* y = find_store(b.sel.deferred, b.sel.deferred_count, p.keys[i]);
        const int home = home_of(b, p.keys[i].k, p.keys[i].width);
        if (home >= 0) {
            const unsigned h = HOME_REGS[home];
            if (!y) {
                keep_first(b, cond_reg, first_runs, h, value_in(b, x->v, RAX));
            } else if (!x) {
                keep_first(b, cond_reg, second_runs, h, value_in(b, y->v, RAX));
            } else {
                load_value(b, h, y->v);
                keep_first(b, cond_reg, first_runs, h, value_in(b, x->v, RAX));
            }
            continue;
        }
        const u32 width = p.keys[i].width;
        const i32 k = p.keys[i].k;
        if (y)
            load_value(b, RDX, y->v);
        else
            load_guest(b, width, RDX, RBP, k);
        unsigned src = RAX;
        if (x)
            src = value_in(b, x->v, RAX);
        else
            load_guest(b, width, RAX, RBP, k);
        keep_first(b, cond_reg, first_runs, RDX, src);
        store_guest(b, width, RBP, k, RDX);
    }
}

// The count: the longer way's is kept, the shorter way takes back the difference.
void emit_count(Builder& b, unsigned cond_reg, Cond first_runs) {
    const Tracking& a = b.sel.first;
    const Tracking& s = b.st;
    if (a.count == s.count) return;
    Emitter& e = b.e;
    const u32 diff = a.count > s.count ? a.count - s.count : s.count - a.count;
    lea(e, true, RAX, R15, -i32(diff));
    test_reg(e, false, cond_reg, cond_reg);
    cmov(e, true, a.count < s.count ? first_runs : Cond(first_runs ^ 1), R15, RAX);
}

// The joined state: the second way's, with the merged words in their new registers.
void join_state(Builder& b, const JoinPlan& p) {
    const Tracking& a = b.sel.first;
    Tracking& s = b.st;
    const u32 compiled = a.compiled + s.compiled - b.sel.start.compiled;
    const u32 count = std::max(a.count, s.count);
    for (int i = p.lo; i < p.hi; ++i) {
        const Slot& x = a.slots[i];
        Slot& y = s.slots[i];
        if (x.tracked != y.tracked || p.written[i]) {
            y.tracked = y.pending = false;
            continue;
        }
        if (!x.tracked) continue;
        for (int m = 0; m < p.merge_count; ++m)
            if (same_value(p.merges[m].first, x.v) && same_value(p.merges[m].second, y.v)) {
                y.v = reg_value(p.merges[m].reg);
                break;
            }
        y.pending |= x.pending;
    }
    s.lo = p.lo;
    s.hi = p.hi;
    std::memset(s.refs, 0, sizeof s.refs);
    for (int i = p.lo; i < p.hi; ++i)
        if (s.slots[i].tracked && holds_reg(s.slots[i].v)) ++s.refs[s.slots[i].v.reg];
    s.count = count;
    s.compiled = compiled;
}

}  // namespace

// Joins the first way and the second by conditional moves on `cond_reg` (first_runs when the
// first way ran).  False, with nothing emitted, when the two cannot be joined.
bool join_ways(Builder& b, unsigned cond_reg, Cond first_runs) {
    if (b.sel.first.depth != b.st.depth || b.sel.first.fp_moved || b.st.fp_moved) return false;
    JoinPlan p;
    p.updated = 0;
    p.wanted_count = p.merge_count = p.in_memory_count = p.key_count = p.copy_count = 0;
    std::fill(p.written, p.written + SLOT_COUNT, false);
    plan_slots(b, p);
    if (!plan_frame_words(b, p) || !plan_registers(b, p, cond_reg)) return false;
    emit_stack_words(b, p, cond_reg, first_runs);
    emit_home_copies(b, p);
    emit_frame_words(b, p, cond_reg, first_runs);
    emit_count(b, cond_reg, first_runs);
    join_state(b, p);
    return true;
}

}  // namespace virari::jit::vm32

#endif
