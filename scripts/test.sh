#!/usr/bin/env bash
# Builds and runs every test: the normal build, then ASan+UBSan, then TSan, then a short run of each
# fuzz target. Ends with one summary line of all test runs.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

jobs=${BRIDGE_JOBS:-$(nproc)}
fuzz_seconds=${BRIDGE_FUZZ_SECONDS:-30}
total_pass=0
total_fail=0
status=0

run_preset() {
  local preset=$1
  echo "=== ${preset}: build"
  cmake --preset "$preset" >/dev/null || return 1
  cmake --build "build/${preset}" -j "$jobs" || return 1
  echo "=== ${preset}: test"
  local log="build/${preset}/ctest.log"
  ctest --test-dir "build/${preset}" -j "$jobs" --output-on-failure --timeout 600 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local failed total
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
    total_pass=$((total_pass + total - failed))
    total_fail=$((total_fail + failed))
  fi
  return "$rc"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for preset in default asan tsan; do
  run_preset "$preset" || { status=1; total_fail=$((total_fail + 0)); echo "=== ${preset}: FAILED"; }
done

echo "=== fuzz: build"
if cmake --preset fuzz >/dev/null && cmake --build build/fuzz -j "$jobs"; then
  for target in build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build/fuzz/corpus/${name}"
    mkdir -p "$corpus"
    echo "=== fuzz: ${name} for ${fuzz_seconds}s"
    if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" >"build/fuzz/${name}.log" 2>&1; then
      total_pass=$((total_pass + 1))
    else
      tail -n 40 "build/fuzz/${name}.log"
      total_fail=$((total_fail + 1))
      status=1
    fi
  done
else
  echo "=== fuzz: build FAILED"
  status=1
fi

if [ "$status" -ne 0 ] && [ "$total_fail" -eq 0 ]; then total_fail=1; fi
echo "${total_pass} passed, ${total_fail} failed"
exit "$status"
