#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz and runs each against its corpus.
#
#   scripts/fuzz.sh                            every target for 10 s (the CI smoke run)
#   scripts/fuzz.sh -t 600 -k -j 2             every target for 10 minutes, two at a time,
#                                              each corpus re-minimised with what was found
#   scripts/fuzz.sh -t 600 -k token_fuzz       one target
#   scripts/fuzz.sh -b                         only build the targets
#
# The whole library is built with coverage instrumentation (fuzzer-no-link) beside ASan
# and UBSan, so the fuzzer is guided by the parsers' own branches. Targets run as niced
# processes, -j at a time (default 1). A crash, leak or sanitizer report fails the run; its
# input is kept under $FUZZ_BUILD/artifacts/<target>/, with the run's log. FUZZ_BUILD
# defaults to build/fuzz-smoke.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=10
keep=0
jobs=1
build_only=0
while getopts "t:kj:b" opt; do
  case "$opt" in
    t) seconds=$OPTARG ;;
    k) keep=1 ;;
    j) jobs=$OPTARG ;;
    b) build_only=1 ;;
    *) echo "usage: fuzz.sh [-t seconds] [-k] [-j parallel] [-b] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

BUILD=${FUZZ_BUILD:-build/fuzz-smoke}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTALLIROW_TESTS=OFF -DTALLIROW_FUZZ=ON \
  -DTALLIROW_SANITIZE=fuzzer-no-link,address,undefined --log-level=ERROR >/dev/null

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
nice cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"
((build_only == 0)) || exit 0

# Runs one target; its one-line result goes to $BUILD/artifacts/<target>/result.
fuzz_one() {
  local target=$1 corpus=tests/fuzz/corpus/$1 artifacts=$BUILD/artifacts/$1 found line runs
  found=$(mktemp -d)
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts/result"
  local started=$SECONDS
  # New inputs go to a scratch directory first, so the kept corpus changes only by merging.
  if nice "$BUILD/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$corpus" >"$artifacts/log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$artifacts/log" | grep -o '[0-9]*$' |
      tail -1)
    line="ok ${runs:-?} runs in $((SECONDS - started)) s"
  else
    line="FAILED: see $artifacts/log"
  fi
  if [[ $keep -eq 1 ]]; then
    # A fresh merge keeps only inputs that add coverage, so the committed corpus stays small.
    local merged
    merged=$(mktemp -d)
    nice "$BUILD/$target" -merge=1 "$merged" "$corpus" "$found" >"$artifacts/merge.log" 2>&1 &&
      rm -rf "$corpus" && mv "$merged" "$corpus" && chmod 755 "$corpus" || rm -rf "$merged"
    line+=", corpus $(find "$corpus" -type f | wc -l) files $(du -sk --apparent-size "$corpus" | cut -f1) KiB"
  fi
  rm -rf "$found"
  echo "$line" >"$artifacts/result"
}

running=0
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for target in "${targets[@]}"; do
  artifacts=$BUILD/artifacts/$target
  result=$(cat "$artifacts/result" 2>/dev/null || echo "FAILED: no result")
  printf '== %-22s %4ss %s\n' "$target" "$seconds" "$result"
  if [[ $result == FAILED* ]]; then
    grep -m5 -E 'ERROR|SUMMARY|runtime error|deadly signal' "$artifacts/log" || true
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
