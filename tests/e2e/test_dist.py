#!/usr/bin/env python3
"""`make dist`: the source tarball unpacked in a scratch folder builds from scratch with the
README's first command, `make run`, which assembles and runs both hello programs."""
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    build = host_run.arguments().build_dir
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    # The tarball builds the default way whatever build runs this: the release build checks it,
    # the sanitized, interpreter-only and emulated builds would only repeat the same build.
    if host_run.PREFIX or any(option in cache for option in ("VIRARI_SANITIZE:BOOL=ON",
                                                             "VIRARI_TRANSLATE:BOOL=OFF")):
        print("skipped: the release build of the host checks the tarball")
        return 0
    if not shutil.which("git") or not os.path.isdir(os.path.join(ROOT, ".git")) and \
            not os.path.isfile(os.path.join(ROOT, ".git")):
        print("skipped: not a git checkout (make dist archives what git tracks)")
        return 0
    scratch = tempfile.mkdtemp(prefix="virari-dist-")
    try:
        r = subprocess.run(["make", "-s", "-C", ROOT, "dist", "BUILD=" + scratch],
                           capture_output=True, text=True, timeout=300)
        tarballs = [n for n in os.listdir(scratch) if n.endswith(".tar.gz")]
        check(r.returncode == 0 and len(tarballs) == 1, f"make dist: {r.stdout}{r.stderr}")
        if len(tarballs) != 1:
            return host_run.finish()
        with tarfile.open(os.path.join(scratch, tarballs[0])) as t:
            names = t.getnames()
            t.extractall(scratch)
        top = tarballs[0][:-len(".tar.gz")]
        for part in ("Makefile", "CMakeLists.txt", "README.md", "include/zr32/sys.s",
                     "examples/hello.s", "tests/e2e/test_dist.py", "cmake/debian/copyright"):
            check(top + "/" + part in names, f"the tarball has no {part}")
        check(not any("/build/" in n or n.endswith("/build") for n in names),
              "the tarball holds a build folder")
        tree = os.path.join(scratch, top)
        r = subprocess.run(["make", "run", "JOBS=2"], cwd=tree, capture_output=True, text=True,
                           timeout=1500)
        check(r.returncode == 0 and r.stdout.count("Hello, world!\n") == 2,
              f"make run in the unpacked tarball: {r.returncode}\n{r.stdout[-2000:]}"
              f"{r.stderr[-2000:]}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
