# Thin driver over CMake.  `make` builds release; `make test` runs every test in the release
# build and again under AddressSanitizer + UndefinedBehaviorSanitizer.
BUILD     ?= build
ASAN      ?= $(BUILD)-asan
PLAIN     ?= $(BUILD)-plain
FUZZ      ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The release build uses the default compiler (g++), the sanitizer build clang where it is
# installed, so that every `make test` proves the code warning-free under both.
ASAN_COMPILERS := $(shell command -v clang++ >/dev/null 2>&1 && \
	echo "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")

.PHONY: all build asan run test test-release test-asan test-plain bench fuzz install uninstall package dist clean \
	profile-example \
	format aarch64 test-aarch64 windows test-windows dist-windows bench-windows

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVIRARI_SANITIZE=ON $(ASAN_COMPILERS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

asan: $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)

# Builds the runner and two guest programs, nothing else, and runs one on each engine.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target virari example_hello example_hello_vm
	$(BUILD)/virari --stats $(BUILD)/examples/hello.zre
	$(BUILD)/virari --stats $(BUILD)/examples/hello_vm.zre

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The interpreter alone (-DVIRARI_TRANSLATE=OFF): the suite once more without the translator.
# The install test is left out: what it checks does not depend on the engine.
$(PLAIN)/CMakeCache.txt:
	cmake -S . -B $(PLAIN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DVIRARI_TRANSLATE=OFF

test-plain: $(PLAIN)/CMakeCache.txt
	cmake --build $(PLAIN) -j $(JOBS)
	cd $(PLAIN) && ctest --output-on-failure -j $(JOBS) -E '^e2e\.test_install$$'

test: test-release test-asan test-plain

bench: build
	@if [ -x bench/run.py ] || [ -f bench/run.py ]; then python3 bench/run.py --build-dir $(BUILD); \
	else echo "no benchmarks yet"; fi

# The peers of the bench's side-by-side rows, from Debian packages (as root): qemu-user with the
# riscv64 cross compiler, Lua 5.4 and LuaJIT.  The reconfigure lets the build find the compiler.
.PHONY: bench-peers
bench-peers: $(BUILD)/CMakeCache.txt
	apt-get update
	apt-get install -y qemu-user gcc-riscv64-linux-gnu libc6-dev-riscv64-cross lua5.4 luajit
	cmake -S . -B $(BUILD)

# Each fuzz target for FUZZ_SECONDS (clang, libFuzzer, ASan + UBSan, in $(FUZZ)); fails on a
# finding and keeps it in tests/fuzz/regressions/, which `make test` replays.
fuzz:
	FUZZ_BUILD=$(FUZZ) FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run.sh

# Linux on 64-bit ARM: cross-built with aarch64-linux-gnu-g++ in both dispatch builds (the
# threaded loops and the portable switch), translators on, every test run under qemu-aarch64.  GoogleTest is built
# from Debian's sources with the same cross compiler.
AARCH64        ?= build-aarch64
AARCH64_SWITCH ?= $(AARCH64)-switch
AARCH64_GTEST  ?= $(AARCH64)-gtest
AARCH64_CROSS  := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-aarch64-linux-gnu.cmake \
	-DGTest_DIR=$(abspath $(AARCH64_GTEST))/lib/cmake/GTest

$(AARCH64_GTEST)/lib/cmake/GTest/GTestConfig.cmake:
	cmake -S /usr/src/googletest -B $(AARCH64_GTEST)/build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-aarch64-linux-gnu.cmake -DBUILD_GMOCK=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(abspath $(AARCH64_GTEST)) -DCMAKE_INSTALL_LIBDIR=lib
	cmake --build $(AARCH64_GTEST)/build -j $(JOBS)
	cmake --install $(AARCH64_GTEST)/build

$(AARCH64)/CMakeCache.txt: $(AARCH64_GTEST)/lib/cmake/GTest/GTestConfig.cmake
	cmake -S . -B $(AARCH64) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(AARCH64_CROSS)

$(AARCH64_SWITCH)/CMakeCache.txt: $(AARCH64_GTEST)/lib/cmake/GTest/GTestConfig.cmake
	cmake -S . -B $(AARCH64_SWITCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(AARCH64_CROSS) \
	  -DVIRARI_SWITCH_DISPATCH=ON

aarch64: $(AARCH64)/CMakeCache.txt $(AARCH64_SWITCH)/CMakeCache.txt
	cmake --build $(AARCH64) -j $(JOBS)
	cmake --build $(AARCH64_SWITCH) -j $(JOBS)

# The switch build differs from the threaded one in the engines' loops alone: it leaves out the
# tests of the assembler, the disassembler and the test harness, programs it has the same as the
# threaded build, which runs them.
AARCH64_SAME_PROGRAMS := ^e2e[.]test_(asm|dis|tools_cli|include_library|install|run_case)$$

test-aarch64: aarch64
	cd $(AARCH64) && ctest --output-on-failure -j $(JOBS)
	cd $(AARCH64_SWITCH) && ctest --output-on-failure -j $(JOBS) -E '$(AARCH64_SAME_PROGRAMS)'

# The translator fuzz targets on the aarch64 build under qemu-aarch64, FUZZ_SECONDS each: no
# libFuzzer is cross-built, so tests/fuzz/mutate_main.cpp feeds them mutations of the seed corpus
# and the kept findings; a finding stops the run and is left in $(AARCH64)/fuzz-work/mutate-finding.
# The differential checks are the targets' own: every engine, the translator's included, against
# the interpreter.
.PHONY: fuzz-aarch64
fuzz-aarch64: $(AARCH64)/CMakeCache.txt
	cmake --build $(AARCH64) -j $(JOBS) --target fuzz_mutate_zr32 fuzz_mutate_vm32
	mkdir -p $(AARCH64)/fuzz-work
	for t in zr32 vm32; do cd $(AARCH64)/fuzz-work && qemu-aarch64 -L /usr/aarch64-linux-gnu \
	  ../tests/fuzz/fuzz_mutate_$$t $(FUZZ_SECONDS) $$(date +%s) $(CURDIR)/tests/fuzz/corpus/$$t \
	  $(CURDIR)/tests/fuzz/regressions/$$t > $$t.log 2>&1 || { tail -20 $$t.log; exit 1; }; \
	  tail -1 $$t.log; cd $(CURDIR); done

# Windows x64: cross-built with mingw-w64 into $(WINDOWS)/virari.exe, virari-asm.exe,
# virari-dis.exe and virari-dbg.exe, statically linked.  Where Wine is installed the build also
# runs the programs under it (the examples are assembled by virari-asm.exe), in a Wine prefix of
# its own inside the build directory; `make test-windows` runs the end-to-end suite there.  Both
# run inside a Wine session (cmake/wine-session.sh): one Wine server, started fresh and warmed up
# for the whole build or suite, which also makes the prefix the first time.
WINDOWS    ?= build-windows
WINE_DIR   := $(abspath $(WINDOWS))/wine
HAVE_WINE  := $(shell command -v wine >/dev/null 2>&1 && echo yes)
WINE_SESSION := $(if $(HAVE_WINE),$(CURDIR)/cmake/wine-session.sh $(WINE_DIR))
WINDOWS_CROSS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw-w64-x86_64.cmake \
	$(if $(HAVE_WINE),-DVIRARI_WINEPREFIX=$(WINE_DIR))

$(WINDOWS)/CMakeCache.txt:
	cmake -S . -B $(WINDOWS) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(WINDOWS_CROSS)

windows: $(WINDOWS)/CMakeCache.txt
	$(WINE_SESSION) cmake --build $(WINDOWS) -j $(JOBS)

test-windows: windows
	@test -n "$(HAVE_WINE)" || { echo "test-windows needs Wine (Debian: wine)"; exit 1; }
	cd $(WINDOWS) && $(WINE_SESSION) ctest --output-on-failure -j $(JOBS)

# The Windows column of the benchmarks: each guest run by the Linux build and by the Windows build
# under Wine, interleaved in one sitting, beside the native C; bench/windows.py keeps one Wine
# server up for the whole measurement and writes bench/out/windows.md.
bench-windows: build windows
	@test -n "$(HAVE_WINE)" || { echo "bench-windows needs Wine (Debian: wine)"; exit 1; }
	python3 bench/windows.py --build-dir $(BUILD) --windows-dir $(WINDOWS) --wineprefix $(WINE_DIR)

# The four programs with the include library beside them, the README, the documentation and the
# example programs, in one zip (made by the Windows build itself: cmake/package.cmake).
VERSION := $(shell grep -o -m1 'virari VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
dist-windows: windows
	@echo "$(WINDOWS)/virari-$(VERSION)-windows-x64.zip"

# The flame graph of docs/profiling.md, drawn by the runner itself from examples/primes.s.
PROFILE_EXAMPLE := $(abspath $(BUILD))/profile-example
profile-example: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target virari virari-asm
	mkdir -p $(PROFILE_EXAMPLE)
	cp examples/primes.s $(PROFILE_EXAMPLE)/
	cd $(PROFILE_EXAMPLE) && $(abspath $(BUILD))/virari-asm -g -I $(CURDIR)/include primes.s \
	  -o primes.zre && $(abspath $(BUILD))/virari --turbo --profile primes.svg primes.zre
	cp $(PROFILE_EXAMPLE)/primes.svg docs/profiling-flame.svg

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last install put, as its manifest lists it.
uninstall:
	cmake -D MANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

# A Debian package of the install, $(BUILD)/virari_VERSION_ARCH.deb, and an RPM where rpmbuild
# is installed ($(BUILD)/virari-VERSION-1.ARCH.rpm).
package: build
	cd $(BUILD) && cpack

# The sources as git has them, uncommitted changes to tracked files included (git stash create
# makes a commit of them without touching the work tree): $(BUILD)/virari-VERSION.tar.gz, which
# builds from scratch with `make run` and `make test`.
dist:
	mkdir -p $(BUILD)
	tree=$$(git stash create); git archive --format=tar.gz --prefix=virari-$(VERSION)/ \
	  -o $(BUILD)/virari-$(VERSION).tar.gz $${tree:-HEAD}
	@echo "$(BUILD)/virari-$(VERSION).tar.gz"

# The VS Code extension (editors/vscode) as $(BUILD)/virari.vsix: packed by @vscode/vsce where
# npm's registry answers, zipped by the VSIX layout otherwise.  Install it with
# `code --install-extension $(BUILD)/virari.vsix`.
.PHONY: vscode
vscode:
	python3 editors/vscode/package_vsix.py $(BUILD)/virari.vsix

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.inc')

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(AARCH64) $(AARCH64_SWITCH) $(AARCH64_GTEST) \
	  $(WINDOWS)
