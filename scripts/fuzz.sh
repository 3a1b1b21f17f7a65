#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ for a bounded time each, starting from the stored inputs
# under tests/fuzz/<target>/. Stops at the first crash and keeps its input there as crash-*,
# where tst_fuzz_replay picks it up. Installs clang and the libFuzzer runtime itself when they
# are missing: setup.sh does not, since the normal build and the tests never need them.
#
#   scripts/fuzz.sh [-t SECONDS_PER_TARGET] [-T TOTAL_SECONDS] [-j BUILD_JOBS] [TARGET]
#   targets: wire_server wire_client dataset_filter grid_filter_row ini extsql msg eml
#   environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TIMEOUT (seconds one input may take, 10)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TARGETS=(wire_server wire_client dataset_filter grid_filter_row ini extsql msg eml)
PER_TARGET=60
TOTAL=600
JOBS=3

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while getopts "t:T:j:h" opt; do
  case "$opt" in
    t) PER_TARGET="$OPTARG" ;;
    T) TOTAL="$OPTARG" ;;
    j) JOBS="$OPTARG" ;;
    h) usage 0 ;;
    *) usage 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -gt 1 ]; then usage 2; fi
if [ $# -eq 1 ]; then
  found=0
  for t in "${TARGETS[@]}"; do [ "$t" = "$1" ] && found=1; done
  if [ $found -eq 0 ]; then echo "fuzz: unknown target $1 (${TARGETS[*]})" >&2; exit 2; fi
  TARGETS=("$1")
fi

BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
TIMEOUT="${FUZZ_TIMEOUT:-10}"

# clang and its libFuzzer runtime (Debian bookworm: clang-14 and libclang-rt-14-dev).
fuzzer_runtime() { ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -n1; }
if ! command -v clang++ >/dev/null || [ -z "$(fuzzer_runtime)" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "fuzz: installing clang and the libFuzzer runtime"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDORIPLAN_FUZZ=ON -DDORIPLAN_BUILD_TESTS=OFF -DDORIPLAN_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --parallel "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
# Leaks of Qt's own singletons at exit are no findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

started=$(date +%s)
status=0
for t in "${TARGETS[@]}"; do
  left=$((TOTAL - ($(date +%s) - started)))
  if [ "$left" -le 0 ]; then echo "fuzz: total time used up before $t"; break; fi
  secs=$((PER_TARGET < left ? PER_TARGET : left))
  inputs="$ROOT/tests/fuzz/$t"
  corpus="$BUILD/corpus/$t"      # what the run adds; the stored inputs stay as they are
  artifacts="$BUILD/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  log="$BUILD/fuzz-$t.log"
  echo "fuzz: $t for ${secs}s (log $log)"
  set +e
  "$BUILD/fuzz/fuzz_$t" -max_total_time="$secs" -timeout="$TIMEOUT" -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$inputs" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ *DONE' "$log" | sed "s/^/  $t: /" || true
  echo "  $t: corpus $(ls "$corpus" | wc -l) files (stored inputs $(ls "$inputs" | wc -l))"
  if [ $rc -ne 0 ]; then
    crash=$(ls -t "$artifacts" 2>/dev/null | head -n1)
    if [ -n "$crash" ]; then
      # crash-<hash>, or crash-timeout-<hash>, crash-oom-<hash>, ...
      kept="crash-${crash#crash-}"
      cp "$artifacts/$crash" "$inputs/$kept"
      echo "fuzz: $t found a fault; its input is kept as tests/fuzz/$t/$kept" >&2
    else
      echo "fuzz: $t failed (exit $rc) without an input; see $log" >&2
    fi
    grep -m1 -E 'ERROR|invariant broken|runtime error' "$log" >&2 || true
    status=1
    break
  fi
done
exit $status
