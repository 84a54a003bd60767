// A small guest for calling syscall_ directly: 64 KiB of memory, a break and a heap limit, and a
// temporary directory of its own as the current directory.  The process-wide tables are left
// empty again after every test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "virari/core/machine.h"
#include "virari/sys/children.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/syscall.h"

namespace virari::testing {

constexpr std::uint32_t GUEST_MEM = 0x10000;

class SysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memory.assign(GUEST_MEM, 0);
        m = Machine{};
        m.mem = memory.data();
        m.mem_size = GUEST_MEM;
        m.brk = 0x3000;
        m.heap_limit = 0xC000;
        m.target = TARGET_ZR32;
        m.name = "guest.zre";
        char pattern[] = "/tmp/virari-sys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        for (int fd = FIRST_FREE_FD; fd < MAX_FDS; ++fd)
            if (fd_table[fd].kind != FdKind::Free) call({SYS_CLOSE, std::uint32_t(fd)});
        nchild = 0;
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }

    // Calls syscall_ with the number and arguments given (nargs = 1 + their count by default).
    std::int32_t call(std::initializer_list<std::uint32_t> args, int nargs = -1) {
        std::uint32_t v[5] = {};
        int n = 0;
        for (std::uint32_t x : args) v[n++] = x;
        end_run = 0;
        return syscall_(&m, v, nargs < 0 ? n : nargs, &end_run);
    }

    // Puts a zero-terminated string at guest address a; returns a.
    std::uint32_t put(std::uint32_t a, const std::string& s) {
        std::memcpy(memory.data() + a, s.c_str(), s.size() + 1);
        return a;
    }
    std::string text_at(std::uint32_t a) { return reinterpret_cast<const char*>(&memory[a]); }

    static void make_file(const std::string& name, const std::string& body) {
        std::ofstream(name, std::ios::binary) << body;
    }
    static std::string file_body(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::vector<std::uint8_t> memory;
    Machine m{};
    int end_run = 0;
    std::filesystem::path dir, old_dir;
};

}  // namespace virari::testing
