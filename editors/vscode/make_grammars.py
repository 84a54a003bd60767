#!/usr/bin/env python3
"""Writes the TextMate grammars of both machines' assembly (syntaxes/*.tmLanguage.json) from the
instruction-set tables in virari/isa, so that the highlighted mnemonics are the ones the
assembler takes.  --check compares instead of writing (the test suite runs it that way)."""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ISA = os.path.join(HERE, "..", "..", "virari", "isa")

DIRECTIVES = ["target", "code", "data", "tail", "equ", "byte", "half", "word", "ascii", "asciz",
              "space", "align", "include"]
ZR32_PSEUDO = ["LI", "MOV"]  # the assembler's own forms (tools/asm/statements.cpp)


def table_rows(header, macro):
    """The mnemonics of the X(...) rows of `macro` in `header`."""
    with open(os.path.join(ISA, header)) as f:
        text = f.read()
    body = text[text.index("#define " + macro):]
    body = body[:body.index("\n\n")]
    return re.findall(r"X\((?:ctx, )?\d+, ([A-Z]+)", body)


def mnemonics(machine):
    if machine == "zr32":
        names = (table_rows("zr32_isa.h", "VIRARI_ZR32_OPS(X)") +
                 table_rows("zr32_isa.h", "VIRARI_ZR32_CONDS_WITH(X, ctx)") + ZR32_PSEUDO)
    else:
        names = table_rows("vm32_isa.h", "VIRARI_VM32_OPS(X)")
    return sorted(set(names), key=lambda n: (-len(n), n))


def grammar(machine):
    title = {"zr32": "ZR-32", "vm32": "TUQ-VM32"}[machine]
    statement_start = r"(?:^|(?<=:))\s*"
    patterns = [
        {"name": "comment.line.semicolon.virari", "match": ";.*$"},
        {"begin": '"', "end": '"', "name": "string.quoted.double.virari",
         "patterns": [{"name": "constant.character.escape.virari",
                       "match": r"\\(?:x[0-9A-Fa-f]{1,2}|.)"}]},
        {"name": "constant.character.virari", "match": r"'(?:[^'\\]|\\(?:x[0-9A-Fa-f]{1,2}|.))'"},
        {"match": r"(?i)(\.target)\s+(zr32|vm32)\b",
         "captures": {"1": {"name": "keyword.control.directive.virari"},
                      "2": {"name": "support.constant.target.virari"}}},
        {"name": "keyword.control.directive.virari",
         "match": r"(?i)\.(?:" + "|".join(DIRECTIVES) + r")\b"},
        {"match": r"^\s*([A-Za-z_.][A-Za-z0-9_.]*)\s*(:)",
         "captures": {"1": {"name": "entity.name.function.label.virari"},
                      "2": {"name": "punctuation.separator.label.virari"}}},
        {"match": statement_start + r"\b((?i:" + "|".join(mnemonics(machine)) + r"))\b",
         "captures": {"1": {"name": "keyword.mnemonic.virari"}}},
    ]
    if machine == "zr32":
        patterns.append({"name": "variable.language.register.virari",
                         "match": r"(?i)\b(?:r(?:1[0-5]|[0-9])|sp|fp)\b"})
    patterns += [
        {"name": "constant.numeric.hex.virari", "match": r"\b0[xX][0-9A-Fa-f]+\b"},
        {"name": "constant.numeric.binary.virari", "match": r"\b0[bB][01]+\b"},
        {"name": "constant.numeric.decimal.virari", "match": r"\b[0-9]+\b"},
        {"name": "variable.other.symbol.virari", "match": r"[A-Za-z_.][A-Za-z0-9_.]*"},
        {"name": "keyword.operator.virari", "match": r"[-+*/%&|^~<>!=]+"},
    ]
    return {
        "$schema": "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
        "name": title + " assembly (virari)",
        "scopeName": "source.virari." + machine,
        "comment": "Written by editors/vscode/make_grammars.py from virari/isa; do not edit.",
        "patterns": patterns,
    }


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for machine in ("zr32", "vm32"):
        path = os.path.join(HERE, "syntaxes", machine + ".tmLanguage.json")
        text = json.dumps(grammar(machine), indent=2) + "\n"
        if check:
            with open(path) as f:
                if f.read() != text:
                    stale.append(path)
        else:
            with open(path, "w") as f:
                f.write(text)
    if stale:
        print("out of date with virari/isa (run editors/vscode/make_grammars.py):",
              *stale, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
