#!/usr/bin/env python3
"""Runs a Node script with npm packages installed into NODE_DIR (inside the build folder:
nothing of Node's is kept in the sources).
    run_node.py NODE_DIR PACKAGE[,PACKAGE...] SCRIPT [ARGS...]
The script gets the node_modules folder as its first argument, then ARGS.  Exits 77, the skip
status, when Node, npm or the packages cannot be had (no Node here, or no network)."""
import os
import shutil
import subprocess
import sys


def installed(modules, package):
    name = package.rsplit("@", 1)[0] if package.count("@") > (package[0] == "@") else package
    return os.path.isdir(os.path.join(modules, name))


def main():
    node_dir, packages, script, args = sys.argv[1], sys.argv[2].split(","), sys.argv[3], \
        sys.argv[4:]
    node, npm = shutil.which("node"), shutil.which("npm")
    if not node or not npm:
        print("skipped: Node.js and npm are not installed")
        return 77
    modules = os.path.join(node_dir, "node_modules")
    if not all(installed(modules, p) for p in packages):
        os.makedirs(node_dir, exist_ok=True)
        r = subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund",
                            "--prefix", node_dir] + packages,
                           capture_output=True, text=True, timeout=240)
        if r.returncode != 0:
            print("skipped: cannot install " + " ".join(packages) + " (offline?):\n" +
                  r.stderr[-2000:])
            return 77
    return subprocess.run([node, script, modules] + args).returncode


if __name__ == "__main__":
    sys.exit(main())
