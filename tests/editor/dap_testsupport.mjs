// virari-dbg --dap driven by the client library of VS Code's own adapter tests
// (@vscode/debugadapter-testsupport), under Node's test runner: what an editor does first on
// each machine — a breakpoint hit in the source, a look at the stack, the guest's output, a
// step, the end of the run.
//   node dap_testsupport.mjs NODE_MODULES VIRARI_ASM VIRARI_DBG
import { createRequire } from "node:module";
import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test, { after } from "node:test";

const [modules, asm, dbg] = process.argv.slice(2).map((p) => path.resolve(p));
const require = createRequire(path.join(path.resolve(modules), "x.js"));
const { DebugClient } = require("@vscode/debugadapter-testsupport");
const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "virari-dap-")));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// (machine, source, the line to break at, the line after a step from there, the output)
const PROGRAMS = [
  ["zr32", `        .target zr32
_start: LI      r1, 1
        LI      r2, 1
        LI      r3, text
        LI      r4, 3
        SYS
        LI      r1, 0
        LI      r2, 7
        SYS
        .data
text:   .ascii  "hi\\n"
`, 5, 6, "hi\n"],
  ["vm32", `        .target vm32
_start: PUSH    1
        PUSH    1
        PUSH    text
        PUSH    3
        SYS     4
        DROP
        PUSH    0
        PUSH    7
        SYS     2
        .data
text:   .ascii  "hi\\n"
`, 5, 6, "hi\n"],
];

for (const [machine, source, line, next, output] of PROGRAMS) {
  test(`${machine}: breakpoint, stack, step, output, exit`, async () => {
    fs.writeFileSync(path.join(dir, `${machine}.s`), source);
    const built = spawnSync(asm, ["-g", `${machine}.s`, "-o", `${machine}.zre`], { cwd: dir });
    assert.equal(built.status, 0, String(built.stderr));
    const dc = new DebugClient(dbg, "--dap", "virari", { cwd: dir });
    dc.defaultTimeout = 30000;
    await dc.start();
    try {
      const where = { path: path.join(dir, `${machine}.s`), line };
      await dc.hitBreakpoint({ program: `${machine}.zre`, cwd: dir }, where);
      const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
      assert.match(frames[0].instructionPointerReference, /^0x[0-9A-F]{8}$/);
      await Promise.all([dc.nextRequest({ threadId: 1 }), dc.assertStoppedLocation("step", { line: next })]);
      await Promise.all([
        dc.continueRequest({ threadId: 1 }),
        dc.assertOutput("stdout", output),
        dc.waitForEvent("exited").then((e) => assert.equal(e.body.exitCode, 7)),
        dc.waitForEvent("terminated"),
      ]);
    } finally {
      await dc.stop();
    }
  });
}
