#!/usr/bin/env python3
"""The extension installs into a real VS Code from its .vsix, both as @vscode/vsce packs it and
as make vscode zips it by hand offline: each is installed into a scratch extensions folder and
listed there with its version.  VS Code is code-server (npm's VS Code for a browser) or code,
found on PATH or named by VIRARI_VSCODE; without one the test is skipped, saying so."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXT = os.path.join(HERE, "..", "..", "editors", "vscode")
SKIP = 77
TIMEOUT = 300


def vscode():
    named = os.environ.get("VIRARI_VSCODE")
    if named:
        return named
    return shutil.which("code-server") or shutil.which("code")


def main():
    cli = vscode()
    if not cli:
        print("skipped: no VS Code here (code-server or code on PATH, or VIRARI_VSCODE)")
        return SKIP
    with open(os.path.join(EXT, "package.json")) as f:
        pkg = json.load(f)
    wanted = f"{pkg['publisher']}.{pkg['name']}@{pkg['version']}".lower()
    failures = 0
    for how, options in (("packed by vsce where npm answers", []), ("zipped by hand", ["--by-hand"])):
        with tempfile.TemporaryDirectory() as d:
            vsix = os.path.join(d, "virari.vsix")
            subprocess.run([sys.executable, os.path.join(EXT, "package_vsix.py"), vsix, *options],
                           check=True, capture_output=True, timeout=TIMEOUT)
            scratch = ["--extensions-dir", os.path.join(d, "extensions"),
                       "--user-data-dir", os.path.join(d, "data")]
            if os.path.basename(cli).startswith("code-server"):
                scratch += ["--config", os.path.join(d, "config.yaml")]
            # code-server keeps its logs in the user's data folder: a scratch one too.
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(d, "share"),
                       XDG_CONFIG_HOME=os.path.join(d, "config"))
            steps = [subprocess.run([cli, *scratch, *args], capture_output=True, text=True,
                                    timeout=TIMEOUT, env=env)
                     for args in (["--install-extension", vsix],
                                  ["--list-extensions", "--show-versions"])]
            listed = [line.strip().lower() for line in steps[1].stdout.splitlines()]
            if steps[0].returncode != 0 or wanted not in listed:
                failures += 1
                print(f"FAIL: the .vsix {how} does not install:\n{steps[0].stdout}"
                      f"{steps[0].stderr}listed: {listed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
