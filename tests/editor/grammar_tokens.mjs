// The TextMate grammars of editors/vscode tokenised by the engine VS Code uses (vscode-textmate
// with the Oniguruma regular expressions of vscode-oniguruma): each line of the table must give
// the listed pieces with the listed scopes.
//   node grammar_tokens.mjs NODE_MODULES_DIR GRAMMAR_DIR
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [modulesDir, grammarDir] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modulesDir), "x.js"));
const textmate = require("vscode-textmate");
const oniguruma = require("vscode-oniguruma");

// (grammar, line, [[piece, scope of that piece], ...]); pieces not listed are not checked.
const TABLE = [
  ["zr32", "_start: LI      r1, SYS_WRITE", [["_start", "entity.name.function.label"], [":", "punctuation.separator.label"], ["LI", "keyword.mnemonic"], ["r1", "variable.language.register"], ["SYS_WRITE", "variable.other.symbol"]]],
  ["zr32", "        SW      r1, [r12 - 4]   ; keep it", [["SW", "keyword.mnemonic"], ["r12", "variable.language.register"], ["4", "constant.numeric.decimal"], ["; keep it", "comment.line.semicolon"]]],
  ["zr32", "        BLT     r2, r3, loop", [["BLT", "keyword.mnemonic"], ["loop", "variable.other.symbol"]]],
  ["zr32", "        add     sp, fp, 0x1F", [["add", "keyword.mnemonic"], ["sp", "variable.language.register"], ["fp", "variable.language.register"], ["0x1F", "constant.numeric.hex"]]],
  ["zr32", "        LI      r16, 0b101", [["r16", "variable.other.symbol"], ["0b101", "constant.numeric.binary"]]],
  ["zr32", "        .target zr32", [[".target", "keyword.control.directive"], ["zr32", "support.constant.target"]]],
  ["zr32", "        .include \"zr32/sys.s\"", [[".include", "keyword.control.directive"], ["zr32/sys.s", "string.quoted.double"]]],
  ["zr32", "text:   .ascii  \"ok\\n\"", [["text", "entity.name.function.label"], [".ascii", "keyword.control.directive"], ["\\n", "constant.character.escape"]]],
  ["zr32", "        LI      r1, 'a' + 1 ; 'x'", [["'a'", "constant.character"], ["+", "keyword.operator"], ["; 'x'", "comment.line.semicolon"]]],
  ["zr32", "        CALL    PUSH_IT", [["CALL", "keyword.mnemonic"], ["PUSH_IT", "variable.other.symbol"]]],
  ["zr32", "        PUSHACC", [["PUSHACC", "variable.other.symbol"]]],
  ["vm32", "_start: PUSH    SYS_WRITE", [["_start", "entity.name.function.label"], ["PUSH", "keyword.mnemonic"], ["SYS_WRITE", "variable.other.symbol"]]],
  ["vm32", "        SYS     4                       ; the call number", [["SYS", "keyword.mnemonic"], ["4", "constant.numeric.decimal"], ["; the call number", "comment.line.semicolon"]]],
  ["vm32", "        PUSHACC", [["PUSHACC", "keyword.mnemonic"]]],
  ["vm32", "        PUSH    message_end - message", [["message_end", "variable.other.symbol"], ["-", "keyword.operator"], ["message", "variable.other.symbol"]]],
  ["vm32", "loop:   JNZ     loop", [["loop", "entity.name.function.label"], ["JNZ", "keyword.mnemonic"]]],
  ["vm32", "        LI      r1, 1", [["LI", "variable.other.symbol"], ["r1", "variable.other.symbol"]]],
  ["vm32", "count:  .word   0x10, 2", [[".word", "keyword.control.directive"], ["0x10", "constant.numeric.hex"], ["2", "constant.numeric.decimal"]]],
];

const wasm = fs.readFileSync(require.resolve("vscode-oniguruma/release/onig.wasm"));
await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
const registry = new textmate.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }),
  loadGrammar: async (scopeName) => {
    const machine = scopeName.split(".").pop();
    const file = path.join(grammarDir, `${machine}.tmLanguage.json`);
    return textmate.parseRawGrammar(fs.readFileSync(file, "utf8"), file);
  },
});

let failures = 0;
for (const [machine, line, pieces] of TABLE) {
  const grammar = await registry.loadGrammar(`source.virari.${machine}`);
  const { tokens } = grammar.tokenizeLine(line, textmate.INITIAL);
  const got = tokens.map((t) => [line.slice(t.startIndex, t.endIndex), t.scopes.at(-1)]);
  for (const [piece, scope] of pieces) {
    const token = got.find(([text]) => text === piece);
    if (!token || !token[1].startsWith(scope)) {
      failures++;
      console.log(`FAIL ${machine}: ${JSON.stringify(line)}: ${JSON.stringify(piece)} should be ${scope}`);
      console.log(`  tokens: ${JSON.stringify(got)}`);
    }
  }
}
console.log(`${TABLE.length} lines, ${failures} failure(s)`);
process.exit(failures ? 1 : 0);
