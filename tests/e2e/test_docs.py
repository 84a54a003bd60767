#!/usr/bin/env python3
"""The documentation's sessions, run: every code block of README.md and docs/*.md that shows a
command at a `$ ` prompt is run through bash with the build's programs on the PATH, each page in
a scratch folder of its own (commands keep their order, and a page's `cd` holds for the
commands after it), and each command must print what the page shows after it, standard output
and standard error together.  Host times (`host 0.001 s`) are masked, and a line `...` in the
shown output stands for any lines.  A block that shows commands and no output at all is run for
what it leaves behind (a map, a log) but not compared: the page tells what it prints.

Files a page's session uses without making them (a program it only describes) are made here,
in FIXTURES, from the source the page describes."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARK = "\x1fend of command\x1f"

# Per page: (folder relative to the scratch folder, file name, assembly source) of each program
# the page runs without showing how it was made, and whether the page starts beside a copy of
# the examples (its session says `cd examples`) or inside one.
FIXTURES = {
    "docs/README.md": {
        "examples_inside": True,
        "programs": [(".", "oops.zre", ".target vm32\nPUSH 7\nPUSH 0\nDIV\n")],
    },
    "docs/profiling.md": {"examples_inside": True, "programs": []},
    "docs/debugging.md": {
        "examples_inside": False,
        "programs": [("examples", "divide.zre",
                      ".target zr32\nLI r1, 5\nLI r2, 0\nADD r3, r1, r2\nDIV r4, r1, r2\nHALT\n")],
        "files": [("examples", "count.cmds", "break wc.s:48\nrun\nprint $r9\nx/s $r5 - 1\n"
                   "continue\ncontinue\nprint $r9\nx/s $r5 - 1\ndelete\ncontinue\n")],
    },
}


def code_blocks(text):
    """The code blocks of a Markdown page, fenced or indented, each as a list of lines."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        if lines[i].startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            blocks.append(lines[i + 1:j])
            i = j + 1
        elif lines[i].startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or lines[j].strip() == ""):
                j += 1
            block = [line[4:] for line in lines[i:j]]
            while block and block[-1].strip() == "":
                block.pop()
            blocks.append(block)
            i = j
        else:
            i += 1
    return blocks


def sessions(block):
    """A block's commands, each with the output lines shown after it (None when the block
    shows no output at all)."""
    if not block or not block[0].startswith("$ "):
        return []
    steps, i = [], 0
    while i < len(block):
        command = block[i][2:]
        while command.endswith("\\") and i + 1 < len(block):
            i += 1
            command = command[:-1] + " " + block[i].strip()
        i += 1
        output = []
        while i < len(block) and not block[i].startswith("$ "):
            output.append(block[i])
            i += 1
        steps.append([command, output])
    if all(not out for _, out in steps):
        for step in steps:
            step[1] = None
    return steps


def mask(text):
    return re.sub(r"host \d+\.\d{3} s", "host X s", text)


def matches(shown, got):
    """Whether the output `got` is what the lines `shown` show, `...` standing for any lines."""
    pattern = "".join(".*?" if line == "..." else re.escape(mask(line)) + "\n" for line in shown)
    return re.fullmatch(pattern, mask(got), re.S) is not None


def set_up(page, work, bindir, env):
    fixture = FIXTURES.get(page, {})
    examples = os.path.join(ROOT, "examples")
    if fixture.get("examples_inside"):
        shutil.copytree(examples, work, dirs_exist_ok=True)
    else:
        shutil.copytree(examples, os.path.join(work, "examples"))
    for folder, name, text in fixture.get("files", []):
        with open(os.path.join(work, folder, name), "w") as f:
            f.write(text)
    for folder, name, source in fixture.get("programs", []):
        src = os.path.join(work, folder, name[:-4] + ".s")
        with open(src, "w") as f:
            f.write(source)
        r = subprocess.run([os.path.join(bindir, "virari-asm"), src, "-o",
                            os.path.join(work, folder, name)], env=env, capture_output=True,
                           text=True, timeout=60)
        check(r.returncode == 0, f"{page}: fixture {name}: {r.stderr}")
        os.remove(src)


def run_page(page, steps, bindir, env):
    work = tempfile.mkdtemp(prefix="virari-docs-")
    try:
        set_up(page, work, bindir, env)
        script = "".join(f"{command}\n__status=$?; printf '%s'; (exit $__status)\n" % MARK
                         for command, _ in steps)
        r = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        outputs = r.stdout.decode(errors="replace").split(MARK)
        for (command, shown), got in zip(steps, outputs):
            if shown is None:
                continue
            check(matches(shown, got), f"{page}: $ {command}\nshows:\n" + "\n".join(shown) +
                  f"\nprints:\n{got}")
        check(len(outputs) == len(steps) + 1, f"{page}: the session ended early: {outputs[-1]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    opts = host_run.arguments()
    if host_run.PREFIX:
        print("skipped: the pages show the sessions of a native build")
        return 0
    # The programs by the names the pages use, the include library as installed.
    bindir = tempfile.mkdtemp(prefix="virari-docs-bin-")
    try:
        for name, path in (("virari", opts.virari), ("tuqrun", opts.virari),
                           ("virari-asm", opts.asm), ("virari-dis", opts.dis),
                           ("virari-dbg", opts.dbg)):
            os.symlink(path, os.path.join(bindir, name))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   VIRARI_INCLUDE=os.path.join(ROOT, "include"), LC_ALL="C")
        pages = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs",
                                                                                  "*.md")))
        ran = 0
        for path in pages:
            page = os.path.relpath(path, ROOT)
            steps = [s for block in code_blocks(open(path).read()) for s in sessions(block)]
            if steps:
                run_page(page, steps, bindir, env)
                ran += 1
        check(ran >= 2, f"only {ran} pages show sessions: the block parser misses them")
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
