// Loading and running one guest program: the top-level run and every child run.
#pragma once

#include <cstdint>
#include <vector>

#include "virari/core/machine.h"
#include "virari/host/confined.h"
#include "virari/loader/zre.h"

namespace virari {

// Reads and checks the ZRE file at `path`, builds its guest memory with the argument block of
// argv[0..argc-1] (argv[0] is the path as the guest sees it), runs it on the engine its target
// names and frees the memory.  Returns the guest's exit status, 139 after a fault, or -1 when
// the file could not be loaded (after its "virari: " message, if it has one).  A child's
// program is a path its parent named: it comes with the run's confinement, `guest_named`.
int run_file(const char* path, int argc, char** argv,
             const host::Confinement* guest_named = nullptr);

// Where run_file reads a program from: nullptr, as in the runner, reads the file.  A debugger
// sets its own, to keep the programs its guest spawns in a record log and serve them from there
// in a replay, which must not depend on the host's files.
using ProgramReader = LoadError (*)(const char* path, std::vector<std::uint8_t>& bytes);
extern ProgramReader program_reader;

// The load path after the file has been read whole into `file`: checks the header, lays out
// the memory, copies code and data and writes the argument block, filling `m` ready for its
// engine.  Returns 0, or -1 after the "virari: " message (nothing is then left allocated).  On
// success the caller owns m->mem and releases it with free_guest_memory(m->mem, m->mem_size).
int load_image(const char* path, const std::vector<std::uint8_t>& file, int argc, char** argv,
               Machine* m);

}  // namespace virari
