"""The command line and the loader's refusals, through the real binary."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import host_run
from zre_files import HALT, program, run, write, zr32_words, header

HELP = ("virari 1.1 - the TUQ virtual machine: runs ZR-32 (tuqcc -t zr32) and TUQ-VM32 (tuqcc -t vm)"
        " programs\nusage: tuqrun [--turbo] [--mhz N] [--stats] PROGRAM.ZRE [args...]\n"
        "  ZR-32 programs run at the CPU's rated 25 MHz; --mhz N picks another clock, --turbo "
        "removes the limit.\n  --stats prints instructions, cycles and time when the program ends.\n")

VIRARI = None
BUILD = None
ASM = None


def wrong_target(path, name):
    return ("virari: %s was compiled for %s; tuqrun runs ZR-32 (tuqcc -t zr32) and VM (tuqcc -t vm)"
            " programs. x86-64 and RISC-V programs run in TUQ-OS on a matching CPU.\n" % (path, name))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.halt = write(os.path.join(self.dir.name, "halt.zre"), program(zr32_words(HALT)))

    def tearDown(self):
        self.dir.cleanup()

    def test_texts_and_statuses(self):
        cases = [
            ([], 1, HELP, ""),
            (["--help"], 0, HELP, ""),
            (["-h"], 0, HELP, ""),
            (["--stats"], 1, HELP, ""),
            (["--turbo", "--help", "prog.zre"], 0, HELP, ""),
            (["--version"], 0, "virari 1.1\n", ""),
            (["--version", "extra"], 0, "virari 1.1\n", ""),
            (["--bogus", "--version"], 1, "", "virari: unknown option --bogus\n"),
            (["--mhz"], 1, "", "virari: option --mhz needs a value\n"),
            (["--stats", "--mhz"], 1, "", "virari: option --mhz needs a value\n"),
            (["--mhz=10", "x.zre"], 1, "", "virari: unknown option --mhz=10\n"),
            (["--Stats", "x.zre"], 1, "", "virari: unknown option --Stats\n"),
            (["-x"], 1, "", "virari: cannot open -x\n"),
            (["-hx"], 1, "", "virari: cannot open -hx\n"),
            (["-"], 1, "", "virari: cannot open -\n"),
            # A control byte in a message is shown escaped, never sent to the terminal.
            (["a\x1b[2Jb.zre"], 1, "", "virari: cannot open a\\x1B[2Jb.zre\n"),
        ]
        for argv, status, out, err in cases:
            with self.subTest(argv=argv):
                self.assertEqual(run(VIRARI, argv, cwd=self.dir.name), (status, out, err))

    def test_clock_options_show_in_the_statistics_line(self):
        # The line names the clock: 25.0 MHz in turbo with " (turbo)", else the chosen clock.
        cases = [
            ([], "at 25.0 MHz; host X s"),
            (["--mhz", "12.5"], "at 12.5 MHz; host X s"),
            (["--mhz", "100"], "at 100.0 MHz; host X s"),
            (["--mhz", "0"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "-3"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "fast"], "at 25.0 MHz; host X s (turbo)"),
            (["--turbo"], "at 25.0 MHz; host X s (turbo)"),
            (["--turbo", "--mhz", "10"], "at 10.0 MHz; host X s"),
            (["--mhz", "10", "--turbo"], "at 25.0 MHz; host X s (turbo)"),
            # Clocks no run can keep, or the line show in its format, mean no limit.
            (["--mhz", "inf"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "nan"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "1e308"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "1e-300"], "at 25.0 MHz; host X s (turbo)"),
            (["--mhz", "1e6"], "at 1000000.0 MHz; host X s"),
        ]
        for opts, tail in cases:
            with self.subTest(opts=opts):
                status, out, err = run(VIRARI, opts + ["--stats", "halt.zre"], cwd=self.dir.name)
                err = re.sub(r"host \d+\.\d{3} s", "host X s", err)
                self.assertEqual(status, 0)
                self.assertEqual(err, "[tuqrun] halt.zre: ZR-32, 1 instructions, 1 cycles = "
                                 "0.000 s %s\n" % tail)

    def test_guest_options_pass_through(self):
        # Everything after the program path belongs to the guest, "--stats" included.
        args = os.path.join(BUILD, "examples", "args.zre")
        if not os.path.exists(args):
            self.skipTest("examples/args.zre not built")
        status, out, err = run(VIRARI, ["--turbo", args, "--stats", "", "x y"])
        self.assertEqual((status, out, err), (0, "--stats\n\nx y\n", ""))

    def test_negative_guest_status_exits_1(self):
        # LI r1, -5 ; HALT
        prog = write(os.path.join(self.dir.name, "neg.zre"),
                     program(zr32_words(0x04401FFB, HALT)))
        self.assertEqual(run(VIRARI, [prog])[0], 1)


class LoaderRefusals(unittest.TestCase):
    """Every malformed file gets exactly its message and exit status 1."""

    def test_refusals(self):
        d = tempfile.mkdtemp()
        big = os.path.join(d, "big.zre")
        with open(big, "wb") as f:
            f.write(program(zr32_words(HALT)))
            f.truncate(64 * 1024 * 1024 + 1)
        exact = os.path.join(d, "exact.zre")
        with open(exact, "wb") as f:  # exactly 64 MiB, trailing bytes ignored: accepted
            f.write(program(zr32_words(HALT)))
            f.truncate(64 * 1024 * 1024)
        os.mkdir(os.path.join(d, "dir.zre"))
        files = {
            "empty.zre": b"",
            "short.zre": header()[:39],
            "magic.zre": program(zr32_words(HALT), magic=b"ZRE2"),
            "x86.zre": program(target=1),
            "riscv.zre": program(target=2, base=0),
            "seven.zre": program(target=7),
            "base.zre": program(zr32_words(HALT), base=8192),
            "overflow.zre": header(code_size=0x80000000, data_size=0x80000000) + b"\0" * 64,
            "toolong.zre": header(code_size=8, data_size=8) + b"\0" * 15,
            "layout.zre": program(zr32_words(HALT), gap=0xFFFFF000),
            "stack.zre": program(zr32_words(HALT), stack=0xFFFFFFFF, heap=0xFFFFFFFF),
        }
        for name, data in files.items():
            write(os.path.join(d, name), data)
        p = lambda n: os.path.join(d, n)
        cases = [
            ("empty.zre", "virari: %s is not a ZRE program\n"),
            ("short.zre", "virari: %s is not a ZRE program\n"),
            ("big.zre", "virari: %s is not a ZRE program\n"),
            ("magic.zre", "virari: %s is not a ZRE program\n"),
            ("x86.zre", wrong_target("%s", "x86-64")),
            ("riscv.zre", wrong_target("%s", "RISC-V")),  # the target test wins over the base
            ("seven.zre", wrong_target("%s", "an unknown target")),
            ("base.zre", "virari: %s: corrupt header\n"),
            ("overflow.zre", "virari: %s: corrupt header\n"),
            ("toolong.zre", "virari: %s: corrupt header\n"),
            ("layout.zre", "virari: %s: memory layout passes 4 GiB\n"),
            ("stack.zre", "virari: %s: memory layout passes 4 GiB\n"),
            ("dir.zre", "virari: cannot open %s\n"),
            ("missing.zre", "virari: cannot open %s\n"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                self.assertEqual(run(VIRARI, [p(name)]), (1, "", message.replace("%s", p(name))))
        self.assertEqual(run(VIRARI, [exact]), (0, "", ""))

    def test_arguments_larger_than_memory_are_refused(self):
        d = tempfile.mkdtemp()
        prog = write(os.path.join(d, "small.zre"),
                     program(zr32_words(HALT), stack=16, heap=16))
        # Memory is 8 KiB: the code page and one more; 5000 bytes of arguments cannot fit.
        status, out, err = run(VIRARI, [prog, "a" * 3000, "b" * 2000])
        self.assertEqual((status, out, err),
                         (1, "", "virari: %s: arguments do not fit in guest memory\n" % prog))
        self.assertEqual(run(VIRARI, [prog, "a" * 3000])[0], 0)

    def test_header_of_40_bytes_is_accepted(self):
        # No code at all: the engine starts and faults at its first fetch.
        d = tempfile.mkdtemp()
        zr = write(os.path.join(d, "zr.zre"), header(entry=0))
        vm = write(os.path.join(d, "vm.zre"), header(target=0, entry=0))
        self.assertEqual(run(VIRARI, [zr]),
                         (139, "", "\n%s: Segmentation fault at 0x00000000 (pc=0x00000000)\n" % zr))
        self.assertEqual(run(VIRARI, [vm]),
                         (139, "", "\n%s: Bad jump at 0x00000000 (pc=0x00000000)\n" % vm))

    def test_huge_heap_loads(self):
        # A 1 GiB heap costs nothing until touched; reserved header bytes may hold anything.
        d = tempfile.mkdtemp()
        prog = write(os.path.join(d, "huge.zre"),
                     program(zr32_words(HALT), heap=0x40000000, reserved=b"\xff\xff\xff",
                             tail=0xFFFFFFFF))
        self.assertEqual(run(VIRARI, [prog]), (0, "", ""))


class Interpret(unittest.TestCase):
    """--interpret runs everything on the interpreters: what a program does and the statistics
    line are the same as on the default engines, on both machines and in a spawned child."""

    SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        for name in ("spawn.zre", "cat.zre"):
            if not os.path.exists(os.path.join(BUILD, "examples", name)):
                self.skipTest("examples not built")
            shutil.copy(os.path.join(BUILD, "examples", name), self.tmp)
        # Hot code of each machine, which the default engines translate.
        for case, out in (("zr32/self_modifying_calls.s", "zr32.zre"),
                          ("vm32/translated_frame_words.s", "vm32.zre")):
            subprocess.run(host_run.command(ASM, "-I", os.path.join(self.SOURCE, "include"),
                                            os.path.join(self.SOURCE, "tests", "cases", case),
                                            "-o", os.path.join(self.tmp, out)),
                           check=True, capture_output=True)

    def tearDown(self):
        self.dir.cleanup()

    def run_masked(self, argv):
        status, out, err = run(VIRARI, argv, cwd=self.tmp)
        return status, out, re.sub(r"host \d+\.\d{3} s", "host X s", err)

    def test_same_results_as_the_default_engines(self):
        for argv in (["zr32.zre"], ["vm32.zre"], ["spawn.zre", "vm32.zre"]):
            with self.subTest(argv=argv):
                default = self.run_masked(["--turbo", "--stats"] + argv)
                self.assertIn("instructions", default[2])
                self.assertEqual(self.run_masked(["--turbo", "--interpret", "--stats"] + argv),
                                 default)
                self.assertEqual(self.run_masked(["--interpret", "--turbo", "--stats"] + argv),
                                 default)

    def test_no_run_translates_children_included(self):
        # The translators' code cache is a mapping of its own: a child that lists the process's
        # mappings shows it once anything was translated, and must not under --interpret.
        if host_run.PREFIX or not os.path.exists("/proc/self/maps"):
            self.skipTest("needs the host's own /proc")
        child = ["spawn.zre", "cat.zre", "/proc/self/maps"]
        status, maps, _ = self.run_masked(child)
        self.assertEqual(status, 0)
        self.assertIn("[stack]", maps)
        if "virari-code" not in maps:
            self.skipTest("this build does not translate")
        status, maps, _ = self.run_masked(["--interpret"] + child)
        self.assertEqual(status, 0)
        self.assertIn("[stack]", maps)
        self.assertNotIn("virari-code", maps)

if __name__ == "__main__":
    opts = host_run.arguments(pass_on=True)
    VIRARI, BUILD, ASM = opts.virari, opts.build_dir, opts.asm
    unittest.main(argv=[sys.argv[0]] + opts.rest, verbosity=2)
