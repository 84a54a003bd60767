#!/usr/bin/env python3
"""Builds the extension's .vsix: OUT.vsix from editors/vscode.  With npm's registry at hand it is
@vscode/vsce that packs it (run in a copy inside the build folder, so that nothing of Node's
lands in the sources); without, the package is zipped here by the VSIX layout (an Open Packaging
zip: [Content_Types].xml, extension.vsixmanifest, the extension under extension/)."""
import html
import json
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = {"make_grammars.py", "package_vsix.py", ".vscodeignore"}

CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension=".json" ContentType="application/json"/>
<Default Extension=".js" ContentType="application/javascript"/>
<Default Extension=".md" ContentType="text/markdown"/>
<Default Extension=".vsixmanifest" ContentType="text/xml"/>
</Types>
"""


def manifest(pkg):
    e = lambda s: html.escape(str(s), quote=True)  # noqa: E731
    return f"""<?xml version="1.0" encoding="utf-8"?>
<PackageManifest Version="2.0.0" xmlns="http://schemas.microsoft.com/developer/vsx-schema/2011" xmlns:d="http://schemas.microsoft.com/developer/vsx-schema-design/2011">
  <Metadata>
    <Identity Language="en-US" Id="{e(pkg['name'])}" Version="{e(pkg['version'])}" Publisher="{e(pkg['publisher'])}" />
    <DisplayName>{e(pkg['displayName'])}</DisplayName>
    <Description xml:space="preserve">{e(pkg['description'])}</Description>
    <Categories>{e(','.join(pkg['categories']))}</Categories>
    <GalleryFlags>Public</GalleryFlags>
    <Properties>
      <Property Id="Microsoft.VisualStudio.Code.Engine" Value="{e(pkg['engines']['vscode'])}" />
      <Property Id="Microsoft.VisualStudio.Code.ExtensionKind" Value="workspace" />
      <Property Id="Microsoft.VisualStudio.Code.ExecutesCode" Value="true" />
    </Properties>
  </Metadata>
  <Installation>
    <InstallationTarget Id="Microsoft.VisualStudio.Code"/>
  </Installation>
  <Dependencies/>
  <Assets>
    <Asset Type="Microsoft.VisualStudio.Code.Manifest" Path="extension/package.json" Addressable="true" />
    <Asset Type="Microsoft.VisualStudio.Services.Content.Details" Path="extension/README.md" Addressable="true" />
  </Assets>
</PackageManifest>
"""


def files():
    for folder, dirs, names in os.walk(HERE):
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(names):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, HERE).replace(os.sep, "/")
            if rel not in SKIPPED:
                yield path, rel


def by_hand(out):
    with open(os.path.join(HERE, "package.json")) as f:
        pkg = json.load(f)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("extension.vsixmanifest", manifest(pkg))
        for path, rel in files():
            z.write(path, "extension/" + rel)


def by_vsce(out, stage):
    npx = shutil.which("npx")
    if not npx:
        return False
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(HERE, stage, ignore=shutil.ignore_patterns("node_modules"))
    try:
        r = subprocess.run([npx, "--yes", "@vscode/vsce@3", "package", "--skip-license",
                            "--allow-missing-repository", "--out", out],
                           cwd=stage, capture_output=True, text=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as e:
        print(f"vsce did not run ({e})")
        return False
    if r.returncode != 0:
        print("vsce failed:\n" + (r.stdout + r.stderr)[-2000:])
    return r.returncode == 0


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(os.path.dirname(out), exist_ok=True)
    hand = "--by-hand" in sys.argv[2:]
    if not hand and by_vsce(out, os.path.join(os.path.dirname(out), "vscode-stage")):
        print(f"{out}: packed by vsce")
    else:
        by_hand(out)
        print(f"{out}: zipped by hand")
    return 0


if __name__ == "__main__":
    sys.exit(main())
