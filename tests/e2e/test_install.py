#!/usr/bin/env python3
"""What a user installs, through the real build: `cmake --install` into a scratch prefix (the
programs, tuqrun, the man pages, the docs and examples, the include library), the man pages
rendered without a warning, the examples of the man page and of share/doc assembled and run with
the installed programs alone, the uninstall that takes it all away again, the Debian package
unpacked into a scratch root and run from there, and a configure without GoogleTest or Python
that still builds, installs and runs everything else."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MAN_PAGES = ["virari", "tuqrun", "virari-asm", "virari-dis", "virari-dbg"]
# Compressed as distributions ship them where the build has gzip.
MAN_SUFFIX = ".1.gz" if shutil.which("gzip") else ".1"
INSTALLED = [
    "bin/virari", "bin/tuqrun", "bin/virari-asm", "bin/virari-dis", "bin/virari-dbg",
    *("share/man/man1/" + page + MAN_SUFFIX for page in MAN_PAGES),
    "share/doc/virari/copyright", "share/doc/virari/changelog" + MAN_SUFFIX[2:],
    "share/doc/virari/docs/debugging.md",
    "share/doc/virari/README.md", "share/doc/virari/docs/README.md",
    "share/doc/virari/docs/assembly.md", "share/doc/virari/docs/zr32.md",
    "share/doc/virari/docs/vm32.md", "share/doc/virari/docs/syscalls.md",
    "share/doc/virari/examples/hello.s", "share/doc/virari/examples/hello_vm.s",
    "share/doc/virari/examples/lib/exits.s",
    "share/virari/include/zr32/sys.s", "share/virari/include/zr32/print.s",
    "share/virari/include/vm32/sys.s", "share/virari/include/vm32/print.s",
    "share/virari/include/common/sys.s",
]



def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=kw.pop("timeout", 600), **kw)


def man_examples(page):
    """The programs the man page shows: its no-fill blocks that start with .target."""
    text = (gzip.open(page, "rt") if page.endswith(".gz") else open(page)).read()
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi\n", text, re.S | re.M)
    programs = []
    for b in blocks:
        b = b.replace("\\&", "").replace("\\-", "-").replace("\\e", "\\")
        if b.startswith(".target"):
            programs.append(b)
    return programs


def check_prefix(prefix, what, workdir):
    """The installed tree: files, man pages, and programs written from the docs alone, assembled
    and run in `workdir` (made here)."""
    os.mkdir(workdir)
    for rel in INSTALLED:
        check(os.path.lexists(os.path.join(prefix, rel)), f"{what}: {rel} is not installed")
    tuqrun = os.path.join(prefix, "bin/tuqrun")
    check(os.path.islink(tuqrun) and os.readlink(tuqrun) == "virari",
          f"{what}: tuqrun is not a link to virari")
    bindir = os.path.join(prefix, "bin")
    asm, virari = os.path.join(bindir, "virari-asm"), os.path.join(bindir, "virari")
    if shutil.which("man"):
        for page in MAN_PAGES:
            path = os.path.join(prefix, "share/man/man1", page + MAN_SUFFIX)
            # tuqrun.1 points at virari.1 the way man does it, from the man folder.
            r = run(["man", "--warnings", "-l", path], cwd=os.path.join(prefix, "share/man"),
                    env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            check(r.returncode == 0 and r.stderr == "" and "NAME" in r.stdout,
                  f"{what}: man -l {page}.1: {r.returncode} {r.stderr!r}")
    # The programs of the man page and the installed examples, with no -I: the include library
    # is found beside the installed programs.
    programs = man_examples(os.path.join(prefix, "share/man/man1/virari" + MAN_SUFFIX))
    check(len(programs) == 2, f"{what}: the man page shows {len(programs)} programs, not 2")
    sources = []
    for i, text in enumerate(programs):
        path = os.path.join(workdir, f"man{i}.s")
        with open(path, "w") as f:
            f.write(text)
        sources.append(path)
    examples = os.path.join(prefix, "share/doc/virari/examples")
    sources += [os.path.join(examples, n) for n in sorted(os.listdir(examples)) if n.endswith(".s")]
    for src in sources:
        out = os.path.join(workdir, os.path.basename(src)[:-2] + ".zre")
        r = run([asm, src, "-o", out], cwd=workdir)
        check(r.returncode == 0 and r.stderr == "", f"{what}: {src} does not assemble: {r.stderr}")
    for name in ("man0", "man1", "hello", "hello_vm"):
        r = run([virari, "--turbo", name + ".zre"], cwd=workdir)
        check((r.returncode, r.stdout) == (0, "Hello, world!\n"),
              f"{what}: {name}.zre: {r.returncode} {r.stdout!r} {r.stderr!r}")
    r = run([asm, "--help"])
    check(os.path.join(prefix, "share/virari/include") in r.stdout,
          f"{what}: virari-asm --help does not name the installed include folder: {r.stdout}")


def check_lintian(deb):
    """The distribution's own checker accepts the package: no error and no warning (the
    informational tags are shown, not held against it)."""
    if not shutil.which("lintian"):
        print("skipped lintian: not installed (Debian: apt-get install lintian)")
        return
    r = run(["lintian", "--display-info", "--pedantic", deb])
    print("lintian " + os.path.basename(deb) + ":\n" + (r.stdout or "(nothing)\n"), end="")
    tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "P:")]
    check(r.returncode == 0 and not tags, f"lintian: {r.returncode}\n{r.stdout}{r.stderr}")


def main():
    build = host_run.arguments().build_dir
    if host_run.PREFIX:
        print("skipped: the installed programs of a cross build do not run here")
        return 0
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    sanitized = "VIRARI_SANITIZE:BOOL=ON" in cache
    scratch = tempfile.mkdtemp(prefix="virari-install-")
    try:
        # Install into a scratch prefix, then uninstall with its manifest.
        prefix = os.path.join(scratch, "prefix")
        r = run(["cmake", "--install", build, "--prefix", prefix])
        check(r.returncode == 0, f"install: {r.stdout}{r.stderr}")
        work = os.path.join(scratch, "work")
        check_prefix(prefix, "install", work)
        # The README's install table names every program that lands in bin/.
        row = re.search(r"^\| `bin/` \|(.*)\|$", open(os.path.join(ROOT, "README.md")).read(), re.M)
        listed = set(re.findall(r"`([^`]+)`", row.group(1))) if row else set()
        programs = set(os.listdir(os.path.join(prefix, "bin")))
        check(programs <= listed, f"the README's install table lacks {sorted(programs - listed)}")
        r = run(["cmake", "-D", "MANIFEST=" + os.path.join(build, "install_manifest.txt"),
                 "-P", os.path.join(ROOT, "cmake/uninstall.cmake")])
        left = [os.path.relpath(os.path.join(d, f), prefix)
                for d, _, files in os.walk(prefix) for f in files]
        left_dirs = [os.path.relpath(d, prefix) for d, _, _ in os.walk(prefix)
                     if "virari" in os.path.relpath(d, prefix)]
        check(r.returncode == 0 and not left and not left_dirs,
              f"uninstall leaves {left} {left_dirs}: {r.stderr}")

        # The Debian package, unpacked into a scratch root and run from there.
        if shutil.which("dpkg-deb") and not sanitized:
            out = os.path.join(scratch, "package")
            r = run(["cpack", "-G", "DEB", "-B", out], cwd=build)
            debs = [f for f in os.listdir(out) if f.endswith(".deb")] if r.returncode == 0 else []
            check(len(debs) == 1, f"cpack: {r.stdout}{r.stderr}")
            if debs:
                deb = os.path.join(out, debs[0])
                r = run(["dpkg-deb", "-f", deb, "Package", "Version"])
                check(r.stdout == "Package: virari\nVersion: 1.1\n", f"package fields {r.stdout!r}")
                root = os.path.join(scratch, "root")
                r = run(["dpkg", "-x", deb, root])
                check(r.returncode == 0, f"dpkg -x: {r.stderr}")
                work = os.path.join(scratch, "work-deb")
                check_prefix(os.path.join(root, "usr"), "package", work)
                check_lintian(deb)

        # The RPM, where rpmbuild can make one: installed into a scratch root, run from there.
        if shutil.which("rpmbuild") and shutil.which("rpm") and not sanitized:
            out = os.path.join(scratch, "rpm")
            r = run(["cpack", "-G", "RPM", "-B", out], cwd=build)
            rpms = [f for f in os.listdir(out) if f.endswith(".rpm")] if r.returncode == 0 else []
            check(len(rpms) == 1, f"cpack -G RPM: {r.stdout}{r.stderr}")
            if rpms:
                root = os.path.join(scratch, "rpm-root")
                os.mkdir(root)
                r = run(["rpm", "--root", root, "--nodeps", "--noscripts", "-i",
                         os.path.join(out, rpms[0])])
                check(r.returncode == 0, f"rpm -i: {r.stderr}")
                check_prefix(os.path.join(root, "usr"), "rpm", os.path.join(scratch, "work-rpm"))
        elif not shutil.which("rpmbuild"):
            print("skipped the RPM: no rpmbuild (Debian: apt-get install rpm)")

        # Without GoogleTest and Python: everything but the tests builds, installs and runs.
        if not sanitized:
            plain = os.path.join(scratch, "plain")
            generator = re.search(r"^CMAKE_GENERATOR:INTERNAL=(.*)$", cache, re.M).group(1)
            r = run(["cmake", "-S", ROOT, "-B", plain, "-G", generator,
                     "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=TRUE"])
            check(r.returncode == 0 and "GoogleTest not found" in r.stdout,
                  f"configure without GoogleTest: {r.stdout}{r.stderr}")
            if r.returncode == 0:
                r = run(["cmake", "--build", plain, "-j", "2"], timeout=1200)
                check(r.returncode == 0, f"build without GoogleTest: {r.stdout[-3000:]}{r.stderr}")
                check(not os.path.exists(os.path.join(plain, "tests", "virari_unit")),
                      "the unit tests are built without GoogleTest")
                prefix = os.path.join(scratch, "plain-prefix")
                r = run(["cmake", "--install", plain, "--prefix", prefix])
                check(r.returncode == 0, f"install without GoogleTest: {r.stderr}")
                work = os.path.join(scratch, "work-plain")
                check_prefix(prefix, "without GoogleTest", work)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
