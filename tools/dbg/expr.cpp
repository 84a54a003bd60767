// The debugger's expressions.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/common/debug_map.h"
#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

bool Session::term(const std::string& t, u32& v, std::string& err) const {
    if (t.empty()) return err = "missing value", false;
    if (parse_number(t, v)) return true;
    if (t[0] == '$') {
        const std::string r = t.substr(1);
        if (r == "pc") return v = m.pc, true;
        if (r == "sp") return v = sp(), true;
        if (r == "fp") return v = fp(), true;
        if (r == "acc" && !zr32()) return v = m.acc, true;
        if (zr32() && r.size() >= 2 && r[0] == 'r') {
            u32 n = 0;
            if (parse_number(r.substr(1), n) && n < 16) return v = m.regs[n], true;
        }
        return err = "no register " + t, false;
    }
    if (auto it = map.by_name.find(t); it != map.by_name.end()) return v = it->second, true;
    if (const std::size_t colon = t.rfind(':'); colon != std::string::npos) {
        u32 line = 0;
        if (parse_number(t.substr(colon + 1), line) &&
            map.address_of(t.substr(0, colon), int(line), v))
            return true;
        return err = "no code at " + t, false;
    }
    return err = map.empty() ? "no symbol \"" + t + "\" (the program has no map)"
                             : "no symbol \"" + t + "\"",
           false;
}

bool Session::eval(std::string text, u32& v, std::string& err) const {
    text = trim(text);
    if (!text.empty() && text[0] == '*') text = trim(text.substr(1));
    // Left to right: term (+|- term)*
    std::size_t at = 0;
    u32 total = 0;
    char op = '+';
    while (true) {
        std::size_t next = text.find_first_of("+-", at + 1);
        if (at == 0 && !text.empty() && text[0] == '-') next = text.find_first_of("+-", 1);
        const std::string t =
            trim(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        u32 value = 0;
        if (!term(t, value, err)) return false;
        total = op == '+' ? total + value : total - value;
        if (next == std::string::npos) break;
        op = text[next];
        at = next + 1;
    }
    v = total;
    return true;
}

// A place to break: *EXPR, an address, a label, FILE:LINE, or a LINE of the current file.
bool Session::location(const std::string& text, u32& addr, std::string& err) const {
    const std::string t = trim(text);
    if (t.empty()) return addr = m.pc, true;
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(c); })) {
        SourceLine here = map.line_at(m.pc);
        if (here.file == 0 && map.files.size() > 1) here.file = 1;
        if (here.file == 0) return err = "no line information; use *ADDRESS", false;
        if (map.address_of(map.files[std::size_t(here.file)], std::atoi(t.c_str()), addr))
            return true;
        return err = "no code at line " + t, false;
    }
    return eval(t, addr, err);
}

}  // namespace virari::dbg
