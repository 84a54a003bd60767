// The guests' block fills and copies (ZR-32 BFILL and BCOPY, TUQ-VM32 BCOPY), done the way the
// host does them fastest.  Each host chooses: Linux keeps the C library's memset and memmove;
// a Windows build cross-built with mingw-w64 gets the C runtime's, which copy large spans a
// quarter more slowly than the loops below (measured under Wine, 2 MiB spans), so there spans
// of SPAN_LOOP_MIN bytes or more go through the loops here instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virari::host {

// n bytes at dst set to value.
void fill_bytes(std::uint8_t* dst, std::uint8_t value, std::size_t n);
// n bytes from src to dst; where the spans overlap, dst gets src as it was before the copy.
void copy_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);

// The host-independent loops, on x86-64 (HAS_SPAN_LOOPS), for spans of at least
// SPAN_LOOP_MIN bytes: 32-byte vectors where the processor has AVX2, 16-byte ones (SSE2, which
// every x86-64 processor has) elsewhere, stores aligned to the vector's width.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline constexpr bool HAS_SPAN_LOOPS = true;
#else
inline constexpr bool HAS_SPAN_LOOPS = false;
#endif
inline constexpr std::size_t SPAN_LOOP_MIN = 256;

// `wide` chooses 32-byte vectors, and needs a processor with AVX2 (span_loops_can_be_wide).
void fill_span_loop(std::uint8_t* dst, std::uint8_t value, std::size_t n, bool wide);
void copy_span_loop(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, bool wide);
bool span_loops_can_be_wide();

}  // namespace virari::host
