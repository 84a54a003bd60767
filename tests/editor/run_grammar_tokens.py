#!/usr/bin/env python3
"""Runs grammar_tokens.mjs under Node with vscode-textmate and vscode-oniguruma installed into
NODE_DIR (inside the build folder: nothing of Node's is kept in the sources).  Exits 77, the
skip status, when Node, npm or the packages cannot be had (no Node here, or no network)."""
import os
import shutil
import subprocess
import sys

PACKAGES = ["vscode-textmate@9", "vscode-oniguruma@2"]


def main():
    node_dir, grammar_dir = sys.argv[1], sys.argv[2]
    node, npm = shutil.which("node"), shutil.which("npm")
    if not node or not npm:
        print("skipped: Node.js and npm are not installed")
        return 77
    modules = os.path.join(node_dir, "node_modules")
    if not all(os.path.isdir(os.path.join(modules, p.split("@")[0])) for p in PACKAGES):
        os.makedirs(node_dir, exist_ok=True)
        r = subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund",
                            "--prefix", node_dir] + PACKAGES,
                           capture_output=True, text=True, timeout=240)
        if r.returncode != 0:
            print("skipped: cannot install " + " ".join(PACKAGES) + " (offline?):\n" +
                  r.stderr[-2000:])
            return 77
    here = os.path.dirname(os.path.abspath(__file__))
    return subprocess.run([node, os.path.join(here, "grammar_tokens.mjs"), modules,
                           grammar_dir]).returncode


if __name__ == "__main__":
    sys.exit(main())
