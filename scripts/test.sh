#!/usr/bin/env bash
# Builds the project and runs every test: the unit tests, the program tests
# and a short run of each fuzz target. Ends with one line for the whole run,
# "N passed, N failed", and a non-zero status when anything failed.
#   scripts/test.sh              release build in build/, then the fuzz smoke run
#   scripts/test.sh --sanitize   the same suite built with ASan and UBSan
#   scripts/test.sh --threads    the scan's tests built with ThreadSanitizer
#   scripts/test.sh --two-cores  the tests of the release build, pinned to cores
#                                0 and 1 as on a small machine (no fuzz run)
# Further -D<option>=<value> arguments go to every build's configuration
# (.ci/run passes -DDG_WERROR=ON). The names of the tests that failed follow the
# closing line; while a test runs long, a line every 10 s names it.
set -uo pipefail
cd "$(dirname "$0")/.."
# DG_DEPS_READY: the caller has just installed the tools (.ci/run does, once for all its runs).
[ -n "${DG_DEPS_READY:-}" ] || scripts/install-deps.sh || exit 1

mode=plain
if [ "${1:-}" = "--sanitize" ] || [ "${1:-}" = "--threads" ] || [ "${1:-}" = "--two-cores" ]; then
  mode=${1#--}
  shift
fi
options=("$@")

# Parallel jobs: DG_JOBS, or one per core up to 8.
jobs=${DG_JOBS:-$(nproc)}
[ -z "${DG_JOBS:-}" ] && [ "$jobs" -gt 8 ] && jobs=8

passed=0
failed=0
problems=()    # what failed besides single tests: a build, a run that gave no count
failed_names=() # the tests that failed, each with its build folder
pinned=()       # the command that runs ctest on chosen cores (--two-cores)

# Passes the lines of a build or a test run on as they come; after 10 s
# without one it says how long the step has run and, in a test run, which
# tests it is still waiting for.
keep_talking() {
  local line partial="" start=$SECONDS status name
  local -A running=()
  while :; do
    IFS= read -r -t 10 line
    status=$?
    if [ $status -gt 128 ]; then
      partial+=$line
      name="${!running[*]}"
      echo "... $((SECONDS - start)) s${name:+, still running: $name}"
      continue
    fi
    [ $status -ne 0 ] && [ -z "$partial$line" ] && break
    line=$partial$line
    partial=""
    printf '%s\n' "$line"
    if [[ $line =~ ^\ *Start\ +[0-9]+:\ ([^ ]+) ]]; then
      running[${BASH_REMATCH[1]}]=1
    elif [[ $line =~ Test\ +\#[0-9]+:\ ([^ ]+) ]]; then
      unset "running[${BASH_REMATCH[1]}]"
    fi
    [ $status -ne 0 ] && break
  done
}

# build DIR [cmake options...]: configures with the tests and builds everything
build() {
  local dir=$1
  shift
  if ! cmake -S . -B "$dir" -DDG_BUILD_TESTS=ON "$@" "${options[@]}" ||
    ! cmake --build "$dir" -j"$jobs" 2>&1 | keep_talking; then
    problems+=("the build in $dir failed")
    return 1
  fi
}

# run_tests DIR [ctest options...]: runs the tests and adds up their outcome
run_tests() {
  local dir=$1 log summary total failures
  shift
  log=$(mktemp)
  "${pinned[@]}" ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | keep_talking |
    tee "$log"
  # ctest's own summary: "98% tests passed, 1 tests failed out of 68"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    rm -f "$log"
    problems+=("no tests ran in $dir")
    return
  fi
  failures=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + total - failures))
  failed=$((failed + failures))
  # ctest's list after "The following tests FAILED:", "  94 - e2e.test_x (Failed)"
  while IFS= read -r name; do
    failed_names+=("$name in $dir")
  done < <(sed -n '/^The following tests FAILED:/,/^$/s/^[[:space:]]*[0-9]\+ - //p' "$log")
  rm -f "$log"
}

case $mode in
  plain)
    build "${DG_BUILD:-build}" -DCMAKE_BUILD_TYPE=Release &&
      run_tests "${DG_BUILD:-build}"
    # The fuzz targets need clang's libFuzzer.
    fuzz=${DG_FUZZ_BUILD:-build-fuzz}
    if CXX=clang++ cmake -S . -B "$fuzz" -DDG_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDG_FUZZ=ON "${options[@]}" &&
      cmake --build "$fuzz" -j"$jobs" --target fuzz_targets 2>&1 | keep_talking; then
      run_tests "$fuzz" --label-regex fuzz
    else
      problems+=("the fuzz build in $fuzz failed")
    fi
    ;;
  sanitize)
    build "${DG_BUILD:-build-sanitize}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDG_SANITIZE=ON &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_tests "${DG_BUILD:-build-sanitize}" --label-exclude fuzz
    ;;
  threads)
    # The tests that run worker threads carry the label "threads" (tests/CMakeLists.txt).
    build "${DG_BUILD:-build-threads}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDG_TSAN=ON &&
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_tests "${DG_BUILD:-build-threads}" --label-regex threads
    ;;
  two-cores)
    # The release build's unit and program tests on two cores, as many jobs as
    # the user of such a machine would run: the paths the programs choose by the
    # cores are the ones of a small machine.
    if build "${DG_BUILD:-build}" -DCMAKE_BUILD_TYPE=Release; then
      cores=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
      pinned=(taskset -c "$cores")
      jobs=2
      run_tests "${DG_BUILD:-build}" --label-exclude fuzz
    fi
    ;;
esac

# The closing line, then the names of what failed, which would otherwise have
# scrolled away above.
echo
status=0
if [ ${#problems[@]} -ne 0 ]; then
  text=$(printf '%s, ' "${problems[@]}")
  echo "$passed passed, $failed failed; ${text%, }"
  status=1
else
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] || status=1
fi
if [ ${#failed_names[@]} -ne 0 ]; then
  echo "Failed:"
  printf '  %s\n' "${failed_names[@]}"
fi
exit $status
