#!/usr/bin/env bash
# Fuzzes every target for FUZZ_SECONDS seconds each (default 60) and fails on any finding.
#   FUZZ_SECONDS=600 make fuzz          ten minutes per target
#   FUZZ_TARGETS="loader vm32" make fuzz  a subset
# The binaries are built with clang, libFuzzer, ASan and UBSan in FUZZ_BUILD (build-fuzz).  Each
# target grows a working corpus in FUZZ_BUILD/fuzz-work/NAME/corpus, starting from the seeds in
# tests/fuzz/corpus/NAME and the kept findings in tests/fuzz/regressions/NAME.  A finding
# (crash, sanitizer report, broken property, timeout, memory blow-up) is copied into
# tests/fuzz/regressions/NAME, where `make test` replays it from then on: commit it with the fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
case "$build" in /*) ;; *) build=$root/$build ;; esac
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-loader syscall zr32 vm32}

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVIRARI_FUZZ=ON
fi
build_targets=()
for t in $targets; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" -j "$(nproc)" "${build_targets[@]}"

failed=()
summary=()
for t in $targets; do
  work=$build/fuzz-work/$t
  rm -rf "$work/findings" "$work/scratch"
  mkdir -p "$work/corpus" "$work/findings" "$work/scratch"
  touch "$work/scratch/a.txt" "$work/scratch/b.dat"  # something for the directory listing
  echo "== fuzzing $t for ${seconds}s"
  inputs=("$work/corpus")  # new inputs go to the first directory
  for d in "$root/tests/fuzz/corpus/$t" "$root/tests/fuzz/regressions/$t"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  status=0
  (cd "$work/scratch" && "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
     -timeout=10 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
     -artifact_prefix="$work/findings/" "${inputs[@]}") \
     >"$work/log" 2>&1 || status=$?
  # From libFuzzer's last line: "#RUNS DONE cov: C ft: F corp: N/SIZE lim: L exec/s: E ...".
  # A finding ends libFuzzer before that line: the summary is then empty, and the finding kept.
  summary+=("$t: $( (grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" || true) | tail -n 1 |
    awk '{printf "%s runs, %s exec/s, corpus %s (inputs/bytes), coverage %s", substr($1, 2), $12, $8, $4}')")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
    mkdir -p "$root/tests/fuzz/regressions/$t"
    cp "$work/findings/"* "$root/tests/fuzz/regressions/$t/" 2>/dev/null || true
    tail -n 60 "$work/log"
    failed+=("$t")
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (kept in tests/fuzz/regressions/)" >&2
  exit 1
fi
echo "no findings"
