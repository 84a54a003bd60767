// Loading and running one guest program: the top-level run and every child run.
#pragma once

namespace virari {

// Reads and checks the ZRE file at `path`, builds its guest memory with the argument block of
// argv[0..argc-1] (argv[0] is the path as the guest sees it), runs it on the engine its target
// names and frees the memory.  Returns the guest's exit status, 139 after a fault, or -1 when
// the file could not be loaded (after its "virari: " message, if it has one).
int run_file(const char* path, int argc, char** argv);

}  // namespace virari
