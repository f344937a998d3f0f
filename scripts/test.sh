#!/usr/bin/env bash
# Builds and runs every test: first the README's quick start as a newcomer runs it, then the normal
# build, then ASan+UBSan, then TSan, then a short run of each fuzz target, then the dashboard in
# headless chromium, then the Windows build under Wine (its unit tests, and the .exe end to end).
# Ends with one summary line of all test runs. Arguments pick stages:
# scripts/test.sh [readme] [default] [asan] [tsan] [fuzz] [browser] [mingw] (all of them without
# arguments).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || exit 1

jobs=${BRIDGE_JOBS:-$(nproc)}
fuzz_seconds=${BRIDGE_FUZZ_SECONDS:-30}
total_pass=0
total_fail=0
status=0
stages=" ${*:-readme default asan tsan fuzz browser mingw} "
wanted() { [[ "$stages" == *" $1 "* ]]; }
# Each stage compiles as a unity build: the Boost.Asio and Beast headers are parsed once per batch of
# sources instead of once per source.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# Warnings are errors here, in CI's builds, and never in a user's (the presets leave them off).
werror=(-DBRIDGE_WERROR=ON)
# How long each stage took (setup counts from the start), printed with the summary.
timings=""
stage_done() {
  timings+="$(printf '%-8s %4d s' "$1" $((SECONDS - stage_started)))"$'\n'
  stage_started=$SECONDS
}
stage_started=0
stage_done setup

# The README's two commands are what a newcomer runs first: `scripts/run.sh -simulate` (its own
# non-unity -O2 build, which must print no warning), the walk-through copied from README.md,
# tethrin-cli built as the README says, and the service without an adapter.
if wanted readme; then
  echo "=== readme: the quick start as written"
  if timeout 3000 python3 tests/readme/readme_check.py; then
    total_pass=$((total_pass + 1))
  else
    total_fail=$((total_fail + 1)); status=1; echo "=== readme: FAILED"
  fi
  stage_done readme
fi

run_preset() {
  local preset=$1 strict=()
  # The sanitizer builds keep their warnings shown but not fatal (their instrumentation trips
  # g++'s flow analysis).
  [ "$preset" = default ] && strict=("${werror[@]}")
  echo "=== ${preset}: build"
  cmake --preset "$preset" "${unity[@]}" "${strict[@]}" >/dev/null || return 1
  cmake --build "build/${preset}" -j "$jobs" || return 1
  echo "=== ${preset}: test"
  local log="build/${preset}/ctest.log"
  ctest --test-dir "build/${preset}" -j "$jobs" --output-on-failure --no-tests=error --timeout 600 2>&1 | tee "$log"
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
  wanted "$preset" || continue
  run_preset "$preset" || { status=1; total_fail=$((total_fail + 0)); echo "=== ${preset}: FAILED"; }
  stage_done "$preset"
done

# One fuzz target: its corpus, its seeds, its log; a crash's input is kept beside the log.
run_fuzz_target() {
  local target=$1 name corpus seeds=()
  name=$(basename "$target")
  corpus="build/fuzz/corpus/${name}"
  mkdir -p "$corpus"
  # A target's seeds in the repository (fuzz/corpus/<target without _fuzz>) are read along with
  # what earlier runs found, and never written: new inputs go to the build's corpus.
  [ -d "fuzz/corpus/${name%_fuzz}" ] && seeds=("fuzz/corpus/${name%_fuzz}")
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="build/fuzz/${name}-" \
    "$corpus" "${seeds[@]}" >"build/fuzz/${name}.log" 2>&1
}

if ! wanted fuzz; then
  :
elif echo "=== fuzz: build"; cmake --preset fuzz "${unity[@]}" >/dev/null && cmake --build build/fuzz -j "$jobs"; then
  # Each target runs on one core: as many at once as there are build jobs.
  declare -A fuzz_pids=()
  for target in build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "=== fuzz: $(basename "$target") for ${fuzz_seconds}s"
    run_fuzz_target "$target" &
    fuzz_pids[$!]=$(basename "$target")
  done
  for pid in "${!fuzz_pids[@]}"; do
    name=${fuzz_pids[$pid]}
    if wait "$pid"; then
      total_pass=$((total_pass + 1))
    else
      echo "=== fuzz: ${name} FAILED"
      tail -n 40 "build/fuzz/${name}.log"
      total_fail=$((total_fail + 1))
      status=1
    fi
  done
else
  echo "=== fuzz: build FAILED"
  status=1
fi
wanted fuzz && stage_done fuzz

# The dashboard in a real browser: puppeteer-core (installed into build/browser, never a browser
# download) drives Debian's chromium against the default build's tethrin-bridge -simulate, with
# tethrin-cli beside it for the swatch it must agree with; screenshots land in build/browser.
run_browser() {
  echo "=== browser: build"
  cmake --preset default "${unity[@]}" "${werror[@]}" >/dev/null || return 1
  cmake --build build/default -j "$jobs" --target tethrin-bridge tethrin-cli || return 1
  mkdir -p build/browser
  cp tests/browser/package.json build/browser/package.json
  if [ ! -d build/browser/node_modules/puppeteer-core ]; then
    echo "=== browser: installing puppeteer-core into build/browser"
    PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix build/browser --no-audit --no-fund --loglevel=error || return 1
  fi
  echo "=== browser: dashboard"
  BROWSER_DEPS=build/browser timeout 300 node tests/browser/dashboard_test.cjs \
    build/default/src/app/tethrin-bridge build/browser
}
if wanted browser; then
  if run_browser; then
    total_pass=$((total_pass + 1))
  else
    total_fail=$((total_fail + 1)); status=1; echo "=== browser: FAILED"
  fi
  stage_done browser
fi

# Windows: the mingw preset builds the service and the unit tests that can run there; each test
# binary runs under Wine and its cases count like ctest's. A binary that did not build counts as
# one failure. Then the .exe serves the README walk-through with -simulate, runs as a Windows
# service (tethrin-cli.exe against it), and runs against the Linux tethrin-sim through a Wine COM
# port (unplug and replug included).
run_windows() {
  echo "=== mingw: build"
  cmake --preset mingw "${unity[@]}" "${werror[@]}" >/dev/null || return 1
  local build_ok=0
  cmake --build build/mingw -j "$jobs" -- -k 0 || build_ok=1
  export WINEPREFIX="$PWD/build/mingw/wine" WINEDEBUG=-all
  local wine=/usr/lib/wine/wine64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== mingw: creating the Wine prefix"
    wineboot -i >/dev/null 2>&1 || return 1
  fi
  echo "=== mingw: unit tests under Wine"
  local rc=$build_ok line exe filter log passed failed
  while IFS='|' read -r exe filter; do
    [ -n "$exe" ] || continue
    log="build/mingw/$(basename "$exe" .exe).wine.log"
    if [ ! -f "$exe" ]; then
      echo "=== mingw: $(basename "$exe") was not built"
      total_fail=$((total_fail + 1)); rc=1; continue
    fi
    timeout 600 "$wine" "$exe" --gtest_brief=1 ${filter:+"--gtest_filter=-$filter"} >"$log" 2>&1
    local exit_code=$?
    passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
    failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$log" | tail -n 1)
    passed=${passed:-0}; failed=${failed:-0}
    if [ "$exit_code" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi  # crashed or hung
    echo "$(basename "$exe"): ${passed} passed, ${failed} failed"
    if [ "$failed" -ne 0 ]; then grep -E -A12 'Failure|FAILED|exception' "$log" | head -n 60; rc=1; fi
    total_pass=$((total_pass + passed)); total_fail=$((total_fail + failed))
  done < build/mingw/windows-tests.txt
  echo "=== mingw: end to end under Wine"
  local exe_path=build/mingw/src/app/tethrin-bridge.exe
  if timeout 600 python3 tests/wine/walkthrough.py simulate "$exe_path"; then
    total_pass=$((total_pass + 1))
  else
    total_fail=$((total_fail + 1)); rc=1
  fi
  # The Windows service under Wine's service manager, with tethrin-cli.exe against it.
  if timeout 600 python3 tests/wine/walkthrough.py service "$exe_path" build/mingw/src/app/tethrin-cli.exe; then
    total_pass=$((total_pass + 1))
  else
    total_fail=$((total_fail + 1)); rc=1
  fi
  if [ -x build/default/sim/tethrin-sim ]; then
    if timeout 600 python3 tests/wine/walkthrough.py comport "$exe_path" build/default/sim/tethrin-sim; then
      total_pass=$((total_pass + 1))
    else
      total_fail=$((total_fail + 1)); rc=1
    fi
  else
    echo "=== mingw: COM port test skipped: build/default/sim/tethrin-sim is built by the default stage"
  fi
  wineserver -k 2>/dev/null
  return "$rc"
}
if wanted mingw; then
  run_windows || { status=1; echo "=== mingw: FAILED"; }
  stage_done mingw
fi

echo "=== time per stage"
printf '%s' "$timings"

if [ "$status" -ne 0 ] && [ "$total_fail" -eq 0 ]; then total_fail=1; fi
echo "${total_pass} passed, ${total_fail} failed"
exit "$status"
