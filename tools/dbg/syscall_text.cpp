/*
 * Turns guest system calls into readable text, and turns typed call names or numbers back into
 * call numbers. The call number selects a string of kind letters, and each letter decides how one
 * argument is printed: as a number, or through a helper that reads guest memory and passes text to
 * the shared escaping routine. The guest is only read; an address that fails the bounds check is
 * printed in hex instead of followed. Buffers and records that a call fills are shown only once
 * the caller says it is done.
 */
#include "tools/dbg/syscall_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "virari/sys/syscall.h"

namespace virari::dbg {

namespace {

using u32 = std::uint32_t;

constexpr std::size_t SHOWN_BYTES = 32;
constexpr std::size_t PATH_MAX_BYTES = 259;  // what the calls copy of a path or name

// How each call's arguments a1..a4 read, one letter each:
//   f descriptor, n signed number, u unsigned number, p path or name, o buffer the call reads
//   (its length is the next argument), i buffer the call fills (shown filled once it returned,
//   as many bytes as the result says), s spawn argument string or 0, a IPv4 address,
//   r address record the call reads, w address record the call fills.
const char* const argument_kinds[SYSCALL_COUNT] = {
    "n", "fon", "fin", "pn", "f",   "",   "n",  "ps", "n",   "",    "",  "n",    "p",    "nin",
    "",  "in",  "pp",  "n",  "fau", "fu", "fn", "f",  "fon", "fin", "p", "fonr", "finw", "in",
};

std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// The scan ends at a zero byte, at PATH_MAX_BYTES or at the end of guest memory, so an
// unterminated string is still printable. The sum is made in 64 bits so that an address near the
// top of the 32-bit range cannot wrap past the bound.
std::string guest_string(const Machine& m, u32 a) {
    if (!guest_ok(m, a, 1)) return hex(a);
    std::size_t n = 0;
    while (n < PATH_MAX_BYTES && std::uint64_t{a} + n < m.mem_size && m.mem[a + n] != 0) ++n;
    return quoted(m.mem + a, n, SHOWN_BYTES);
}

// The length is tested for a negative value first, because the cast to unsigned would turn -1 into
// 0xFFFFFFFF.
std::string buffer(const Machine& m, u32 a, std::int32_t length) {
    if (length < 0 || !guest_ok(m, a, std::uint32_t(length))) return hex(a);
    return quoted(m.mem + a, std::size_t(length), SHOWN_BYTES);
}

std::string address_record(const Machine& m, u32 a) {
    if (!guest_ok(m, a, 8)) return hex(a);
    const u32 addr = load_u32(m.mem + a), port = load_u32(m.mem + a + 4) & 0xFFFF;
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%u.%u.%u.%u:%u}", addr >> 24, (addr >> 16) & 255,
                  (addr >> 8) & 255, addr & 255, port);
    return buf;
}

}  // namespace

// The limit counts source bytes, not printed characters, so 32 control bytes become 128
// characters. The dots go outside the closing quote to keep them apart from dots in the data.
std::string quoted(const std::uint8_t* text, std::size_t length, std::size_t limit) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length && i < limit; ++i) {
        const unsigned char c = text[i];
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += char(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                }
        }
    }
    out += "\"";
    if (length > limit) out += "...";
    return out;
}

std::string call_text(const Machine& m, const u32* args, int nargs, bool done,
                      std::int32_t result) {
    // a[0] is the call number and a[1] to a[4] its arguments; those beyond nargs read as zero.
    u32 a[5] = {};
    for (int i = 0; i < nargs && i < 5; ++i) a[i] = args[i];
    const char* name = syscall_name(a[0]);
    if (!name) return "syscall_" + std::to_string(std::int32_t(a[0])) + "()";
    std::string out = std::string(name) + "(";
    const char* kinds = argument_kinds[a[0]];
    for (int i = 0; kinds[i]; ++i) {
        const u32 v = a[i + 1];
        if (i) out += ", ";
        switch (kinds[i]) {
            case 'f':
            case 'n': out += std::to_string(std::int32_t(v)); break;
            case 'u': out += std::to_string(v); break;
            case 'p': out += guest_string(m, v); break;
            case 's': out += v < GUEST_BASE ? std::string("0") : guest_string(m, v); break;
            // The length comes from the following argument, so an 'o' can never be the fourth
            // letter of a kinds string.
            case 'o': out += buffer(m, v, std::int32_t(a[i + 2])); break;
            case 'i': out += done && result > 0 ? buffer(m, v, result) : hex(v); break;
            case 'a': {
                char buf[24];
                std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255,
                              (v >> 8) & 255, v & 255);
                out += buf;
                break;
            }
            case 'r': out += address_record(m, v); break;
            case 'w':
                // A null record pointer prints as 0. Unlike a filled buffer, whose size is the
                // result, a record is also shown when the result is 0.
                out += v == 0 ? "0" : done && result >= 0 ? address_record(m, v) : hex(v);
                break;
        }
    }
    return out + ")";
}

std::string result_text(std::uint32_t num, std::int32_t result) {
    struct Name {
        std::int32_t value;
        const char* text;
    };
    static const Name errors[] = {
        {GUEST_ENOENT, "ENOENT"},
        {GUEST_EBADF, "EBADF"},
        {GUEST_EAGAIN, "EAGAIN"},
        {GUEST_ENOMEM, "ENOMEM"},
        {GUEST_EINVAL, "EINVAL"},
        {GUEST_EMFILE, "EMFILE"},
        {GUEST_ENOSYS, "ENOSYS"},
        {GUEST_ENOTSOCK, "ENOTSOCK"},
        {GUEST_EADDRINUSE, "EADDRINUSE"},
        {GUEST_ENETDOWN, "ENETDOWN"},
        {GUEST_ECONNRESET, "ECONNRESET"},
        {GUEST_ETIMEDOUT, "ETIMEDOUT"},
        {GUEST_ECONNREFUSED, "ECONNREFUSED"},
        {GUEST_EHOSTUNREACH, "EHOSTUNREACH"},
    };
    std::string out = std::to_string(result);
    // A resolved address may read as a negative number; only these three are its errors.
    if (num == SYS_RESOLVE && result != GUEST_ENOENT && result != GUEST_EINVAL &&
        result != GUEST_ENETDOWN)
        return out;
    // A value that matches no entry, negative or not, stays a bare number.
    for (const Name& e : errors)
        if (e.value == result) return out + " " + e.text;
    return out;
}

// Returns -1 for an unknown call, the same value that means every call in Breakpoint::call, so a
// caller has to tell the two apart.
int syscall_number(const std::string& name) {
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
        const int n = std::atoi(name.c_str());
        return n >= 0 && n < int(SYSCALL_COUNT) ? n : -1;
    }
    std::string upper;
    for (char c : name) upper += char(std::toupper(static_cast<unsigned char>(c)));
    for (u32 n = 0; n < SYSCALL_COUNT; ++n) {
        const std::string full = syscall_name(n);
        if (upper == full || "SYS_" + upper == full) return int(n);
    }
    return -1;
}

}  // namespace virari::dbg
