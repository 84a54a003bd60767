#!/usr/bin/env python3
"""The extension's package holds together: package.json registers the virari debug type and both
grammars with files that exist, and the .vsix zipped by hand (make vscode offline) has the VSIX
layout, a manifest that names the package as package.json does, and every file of the
extension but the build scripts."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXT = os.path.join(HERE, "..", "..", "editors", "vscode")
FAILURES = []


def check(cond, message):
    if not cond:
        FAILURES.append(message)
        print("FAIL:", message)


def main():
    with open(os.path.join(EXT, "package.json")) as f:
        pkg = json.load(f)
    contributes = pkg["contributes"]
    debuggers = {d["type"]: d for d in contributes["debuggers"]}
    check("virari" in debuggers, "no virari debug type")
    launch = debuggers.get("virari", {}).get("configurationAttributes", {}).get("launch", {})
    for name in ("program", "args", "cwd", "stopOnEntry", "record", "replay"):
        check(name in launch.get("properties", {}), f"launch attribute {name} missing")
    languages = {lang["id"] for lang in contributes["languages"]}
    for g in contributes["grammars"]:
        check(g["language"] in languages, f"grammar for an unknown language: {g}")
        path = os.path.join(EXT, g["path"])
        check(os.path.isfile(path), f"grammar file missing: {g['path']}")
        if os.path.isfile(path):
            with open(path) as f:
                check(json.load(f)["scopeName"] == g["scopeName"], f"scope name of {g['path']}")
    check(os.path.isfile(os.path.join(EXT, pkg["main"])), "main script missing")

    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "virari.vsix")
        subprocess.run([sys.executable, os.path.join(EXT, "package_vsix.py"), out, "--by-hand"],
                       check=True, capture_output=True)
        with zipfile.ZipFile(out) as z:
            names = set(z.namelist())
            for needed in ("[Content_Types].xml", "extension.vsixmanifest",
                           "extension/package.json", "extension/extension.js",
                           "extension/syntaxes/zr32.tmLanguage.json",
                           "extension/syntaxes/vm32.tmLanguage.json"):
                check(needed in names, f"{needed} missing from the .vsix")
            check(not any(n.endswith(".py") for n in names), f"build scripts packed: {names}")
            ns = {"v": "http://schemas.microsoft.com/developer/vsx-schema/2011"}
            identity = ET.fromstring(z.read("extension.vsixmanifest")).find(
                "v:Metadata/v:Identity", ns)
            check(identity is not None and
                  (identity.get("Id"), identity.get("Version"), identity.get("Publisher")) ==
                  (pkg["name"], pkg["version"], pkg["publisher"]),
                  "the manifest's identity differs from package.json")
            ET.fromstring(z.read("[Content_Types].xml"))
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
