#!/usr/bin/env python3
"""Two builds of the runner side by side on the benchmark guests, interleaved in one sitting.

    python3 bench/compare.py OLD/virari NEW/virari [--guests build/bench] [--rounds 3]
                             [--native build/bench/native]

Each round runs every guest (both machines, five algorithms) once under each runner, alternating
which goes first, with --turbo; the table gives the least user+system CPU time of each and the
ratio NEW/OLD.  With --native, each round also runs the native build of each algorithm (once per
benchmark, before its guests), and the table adds each runner's ratio to the least native time:
a before/after table to native from one sitting.  For an engine change: a ratio within a few per cent either way is noise on a
shared machine; look again at one that is not.
"""

import argparse
import os
import resource
import subprocess
import sys

BENCHMARKS = ["fib", "sieve", "crc32", "matmul", "memops"]
TARGETS = ["zr32", "vm32"]


def cpu_seconds(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit(f"compare: {' '.join(cmd)} ended with status {r.returncode}")
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used, r.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--guests", default="build/bench", help="folder with zr32/ and vm32/")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="comma-separated benchmarks")
    parser.add_argument("--native", help="folder with the native builds (build/bench/native)")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else BENCHMARKS
    best = {}
    for rnd in range(args.rounds):
        if args.native:
            for name in names:
                t, _ = cpu_seconds([os.path.join(args.native, name)])
                best[("native", name)] = min(best.get(("native", name), t), t)
        for target in TARGETS:
            for name in names:
                guest = os.path.join(args.guests, target, name + ".zre")
                order = [("old", args.old), ("new", args.new)]
                if rnd % 2:
                    order.reverse()
                outputs = {}
                for which, runner in order:
                    t, out = cpu_seconds([runner, "--turbo", guest])
                    key = (target, name, which)
                    best[key] = min(best.get(key, t), t)
                    outputs[which] = out
                if outputs["old"] != outputs["new"]:
                    sys.exit(f"compare: {target} {name}: the two runners printed different output")
    to_native = f" {'native s':>8} {'old/nat':>8} {'new/nat':>8}" if args.native else ""
    print(f"{'machine':9} {'guest':7} {'old s':>7} {'new s':>7} {'new/old':>8}{to_native}")
    for target in TARGETS:
        for name in names:
            old, new = best[(target, name, "old")], best[(target, name, "new")]
            line = f"{target:9} {name:7} {old:7.2f} {new:7.2f} {new / old:8.3f}"
            if args.native:
                nat = best[("native", name)]
                line += f" {nat:8.3f} {old / nat:7.1f}x {new / nat:7.1f}x"
            print(line)


if __name__ == "__main__":
    main()
