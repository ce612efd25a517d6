#!/usr/bin/env bash
# Times Dgpack and Dgfinder beside their peers on generated data and checks their results.
# What is measured and why: bench/README.md.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${DG_BUILD:-$root/build}
work=${DG_BENCH_WORK:-$here/work}
runs=5
quick=0
baseline=""
converter=1
searcher=1
install_peers=0

usage() {
  cat <<EOF
usage: bench/run.sh [--quick] [--converter-only | --searcher-only] [--install-peers]
                    [--build DIR] [--work DIR] [--runs N] [--baseline DGFINDER]
  --quick           10,000,000-digit source text and 64 MiB database instead of 100,000,000
                    digits and 1 GiB
  --converter-only  only the Dgpack bench;  --searcher-only  only the Dgfinder bench
  --install-peers   apt-get install ripgrep when rg is missing (otherwise rg is skipped)
  --build DIR       build directory (default \$DG_BUILD or $root/build); built with cmake --build
  --work DIR        scratch directory (default \$DG_BENCH_WORK or $here/work)
  --runs N          timed runs per command, the median counts (default 5)
  --baseline BIN    another Dgfinder (an older build, say) timed beside this one
EOF
}

while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --converter-only) searcher=0 ;;
    --searcher-only) converter=0 ;;
    --install-peers) install_peers=1 ;;
    --build) build=$2 && shift ;;
    --work) work=$2 && shift ;;
    --runs) runs=$2 && shift ;;
    --baseline) baseline=$(realpath "$2") && shift ;;
    -h | --help) usage && exit 0 ;;
    *) usage >&2 && exit 2 ;;
  esac
  shift
done
((converter || searcher)) || { echo "nothing to do" >&2; exit 2; }

if ((quick)); then
  source_digits=10000000
  database_digits=$((64 << 20))
else
  source_digits=100000000
  database_digits=$((1 << 30))
fi

build=$(realpath -m "$build")
mkdir -p "$work"
work=$(realpath "$work")
export LC_ALL=C # the peers' fastest setting
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time, Debian package time) is needed" >&2; exit 1; }

# --- build -------------------------------------------------------------------------------------
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log"
fi
cmake --build "$build" -j"$(nproc)" --target dgsample plain_scan >"$work/build.log"
for target in Dgpack Dgfinder; do
  if ! cmake --build "$build" -j"$(nproc)" --target "$target" >>"$work/build.log" 2>&1; then
    if [[ -x $build/bin/$target ]]; then
      echo "warning: building $target failed (see $work/build.log); timing the old binary"
    else
      echo "note: $target is not built (see $work/build.log)"
    fi
  fi
done
dgsample=$build/bin/dgsample
plain_scan=$build/bench/plain_scan
dgpack=$build/bin/Dgpack
dgfinder=$build/bin/Dgfinder

# --- measuring ---------------------------------------------------------------------------------
# One command, run $runs times by bash -c: prints the median wall time in seconds and the largest
# peak resident set of the command (the biggest process of a pipeline) in KiB. GNU time takes
# the peak, since a child forked from Python would inherit Python's high-water mark. stdin
# "pipe" keeps an empty pipe open on the command's standard input until it ends.
measure_py='
import os, statistics, subprocess, sys, tempfile, time
runs, stdin_mode, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3]
prepare = sys.argv[4] if len(sys.argv) > 4 else ""
times, peak = [], 0
with tempfile.NamedTemporaryFile("r") as report:
    for _ in range(runs):
        # Each run starts from the same state: the output of the run before
        # removed (outside the timing) and no dirty pages left to write back.
        if prepare:
            subprocess.run(["bash", "-c", prepare], check=True)
        os.sync()
        stdin = subprocess.PIPE if stdin_mode == "pipe" else subprocess.DEVNULL
        start = time.perf_counter()
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report.name, "bash", "-c", cmd], stdin=stdin)
        _, status, _ = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.stdin:
            child.stdin.close()
        if child.returncode != 0:
            sys.exit(f"exit status {child.returncode}: {cmd}")
        times.append(elapsed)
        report.seek(0)
        peak = max(peak, int(report.read().split()[-1]))
print(f"{statistics.median(times):.6f} {peak}")
'

declare -A seconds peak_kib
status=0
launch=0 # the cost of starting an empty command, taken off every time

# measure NAME COMMAND [STDIN-MODE [PREPARE]]: PREPARE runs untimed before each run
measure() {
  local result
  result=$(python3 -c "$measure_py" "$runs" "${3:-null}" "$2" "${4:-}")
  seconds[$1]=$(awk -v t="${result% *}" -v l="$launch" 'BEGIN { t -= l; printf "%.6f", t < 1e-4 ? 1e-4 : t }')
  peak_kib[$1]=${result#* }
}

# Dgfinder's count line, wherever the stream's fit rule broke it: "N digit sequences found.",
# "1 digit sequence found." or "No digit sequences found.".
hit_count() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().replace(b"\x1d", b"").replace(b"\r\n", b"\n")
found = re.findall(rb"(No|\d+)\s*digit sequences? found\.", text)
print("none" if not found else 0 if found[-1] == b"No" else int(found[-1]))
PY
}

# Dgpack's "Converted" line, its line breaks and erased dots taken out.
converted_line() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().replace(b"\x1d", b"").replace(b"\r\n", b" ")
found = re.search(rb"Converted[^.]*\.?", text)
print(" ".join(found.group().decode("latin-1").split()) if found else "no Converted line")
PY
}

row() { # LABEL NAME
  printf '  %-44s %9.3f s %9.1f MiB\n' "$1" "${seconds[$2]}" "$(awk -v k="${peak_kib[$2]}" 'BEGIN { print k / 1024 }')"
}

ratio() { awk -v a="${seconds[$1]}" -v b="${seconds[$2]}" 'BEGIN { printf "%.2f", a / b }'; }

# goal LABEL VALUE OP LIMIT: one line of the goal table
goal() {
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { ok = op == "<=" ? v <= l : v >= l; print ok ? "met" : "MISSED" }')
  printf '  %-44s %9s   goal %s %s   %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

info() { printf '  %-44s %9s\n' "$1" "$2"; }

mib() { awk -v k="${peak_kib[$1]}" 'BEGIN { printf "%.1f", k / 1024 }'; }

check_space() { # DIR BYTES
  local free
  free=$(($(df -Pk "$1" | awk 'NR == 2 { print $4 }') * 1024))
  if ((free < $2)); then
    echo "error: $1 has $((free >> 20)) MiB free, the bench needs $(($2 >> 20)) MiB" >&2
    exit 1
  fi
}

measure launch true
launch=${seconds[launch]}
echo "Median of $runs runs each; times are wall clock less the ${launch} s it takes to start a command."

# --- converter ---------------------------------------------------------------------------------
if ((converter)); then
  echo
  echo "Converter: digits.txt of $source_digits digits"
  if [[ ! -x $dgpack ]]; then
    echo "  skipped: $dgpack is not built"
  else
    dir=$work/converter
    mkdir -p "$dir"
    check_space "$dir" $((source_digits * 5))
    cd "$dir"
    rm -f digits.dat copy.txt cut.out
    "$dgsample" "$source_digits" -o digits.txt
    cat digits.txt >/dev/null
    # Every writer starts without its old output, whose deletion would cost
    # one a removal and another a truncation.
    measure dgpack "'$dgpack' </dev/null >dgpack.out" null "rm -f digits.dat"
    measure cp "cp digits.txt copy.txt" null "rm -f copy.txt"
    # cp copies inside the kernel (copy_file_range) where the file system allows;
    # dd shows what a copy through user space costs.
    measure dd "dd if=digits.txt of=copy2.txt bs=128K status=none" null "rm -f copy2.txt"
    measure cut "cut -c6- digits.txt | tr -cd 0-9 >cut.out" null "rm -f cut.out"
    if cmp -s digits.dat cut.out; then
      result_check="digits.dat equals the cut | tr output ($(stat -c %s digits.dat) bytes)"
    else
      result_check="MISMATCH: digits.dat differs from the cut | tr output"
      status=1
    fi
    echo "  Dgpack says: $(converted_line dgpack.out)"
    row "Dgpack </dev/null >file" dgpack
    row "cp digits.txt copy.txt (floor)" cp
    row "dd bs=128K (copy through user space)" dd
    row "cut -c6- digits.txt | tr -cd 0-9 >out" cut
    echo "  check: $result_check"
    goal "Dgpack / cp" "$(ratio dgpack cp)" "<=" 1.5
    info "Dgpack / dd" "$(ratio dgpack dd)"
    info "Dgpack / cut|tr" "$(ratio dgpack cut)"
    goal "Dgpack peak memory (MiB)" "$(mib dgpack)" "<=" 16
    rm -f copy.txt copy2.txt cut.out
  fi
fi

# --- searcher ----------------------------------------------------------------------------------
if ((searcher)); then
  echo
  echo "Searcher: digits.dat of $database_digits digits"
  if [[ ! -x $dgfinder ]]; then
    echo "  skipped: $dgfinder is not built"
  else
    dir=$work/searcher
    mkdir -p "$dir"
    check_space "$dir" $((database_digits + (64 << 20)))
    cd "$dir"
    "$dgsample" --raw "$database_digits" -o digits.dat
    have_rg=0
    if ! command -v rg >/dev/null && ((install_peers)); then
      apt-get install -y ripgrep >/dev/null || { apt-get update >/dev/null && apt-get install -y ripgrep >/dev/null; }
    fi
    command -v rg >/dev/null && have_rg=1
    cat digits.dat >/dev/null # page cache warm: every peer reads from memory

    measure cat "cat digits.dat >/dev/null"
    measure finder "'$dgfinder' 999999 </dev/zero >finder.out"
    measure finder_tty "script -qec \"'$dgfinder' 999999 >finder_tty.out\" /dev/null >/dev/null" pipe
    measure grep "grep -ob 999999 digits.dat | wc -l >grep.count"
    if ((have_rg)); then measure rg "rg -ob 999999 digits.dat | wc -l >rg.count"; fi
    measure plain "'$plain_scan' 999999 >plain.count"
    measure finder_any "'$dgfinder' '?99999' </dev/zero >finder_any.out"
    measure plain_any "'$plain_scan' '?99999' >plain_any.count"
    # One core: pinned to the first core this shell may use, the scan runs without workers.
    core=$(taskset -pc $$ | sed -E 's/.*: *//; s/[-,].*//')
    cores=$(nproc)
    measure finder_one "taskset -c $core '$dgfinder' 999999 </dev/zero >finder_one.out"
    measure cat_one "taskset -c $core cat digits.dat >/dev/null"
    if [[ -n $baseline ]]; then
      measure base "'$baseline' 999999 </dev/zero >base.out"
      measure base_one "taskset -c $core '$baseline' 999999 </dev/zero >base_one.out"
    fi

    row "Dgfinder 999999 </dev/zero" finder
    row "Dgfinder 999999, standard input a terminal" finder_tty
    row "cat digits.dat >/dev/null (floor)" cat
    row "grep -ob 999999 | wc -l" grep
    if ((have_rg)); then row "rg -ob 999999 | wc -l" rg; else echo "  rg -ob: skipped, ripgrep is not installed (--install-peers)"; fi
    row "plain_scan 999999" plain
    row "Dgfinder ?99999 </dev/zero" finder_any
    row "plain_scan ?99999" plain_any
    row "Dgfinder 999999, one core" finder_one
    row "cat, one core" cat_one
    if [[ -n $baseline ]]; then
      row "baseline Dgfinder 999999" base
      row "baseline Dgfinder 999999, one core" base_one
    fi

    for pair in "finder plain 999999" "finder_tty plain 999999" "finder_any plain_any ?99999" \
      "finder_one plain 999999"; do
      read -r finder_run plain_run query <<<"$pair"
      expected=$(cat "$plain_run.count")
      got=$(hit_count "$finder_run.out")
      if [[ $got == "$expected" ]]; then
        echo "  check: $finder_run finds $got hits of $query, as plain_scan does"
      else
        echo "  check: MISMATCH for $query: $finder_run reports $got hits, plain_scan $expected"
        status=1
      fi
    done
    echo "  (grep -o and rg -o count non-overlapping matches only: grep $(cat grep.count)$( ((have_rg)) && echo ", rg $(cat rg.count)"))"

    if ((cores >= 4)); then limit=0.5; elif ((cores >= 2)); then limit=1.0; else limit=2; fi
    goal "Dgfinder / cat ($cores cores)" "$(ratio finder cat)" "<=" $limit
    goal "Dgfinder (terminal) / cat" "$(ratio finder_tty cat)" "<=" 2
    info "Dgfinder / cat, one core" "$(ratio finder_one cat_one)"
    if [[ -n $baseline ]]; then
      goal "Dgfinder / baseline" "$(ratio finder base)" "<=" 1
      goal "Dgfinder / baseline, one core" "$(ratio finder_one base_one)" "<=" 1
    fi
    if ((have_rg)); then goal "rg -ob / Dgfinder" "$(ratio rg finder)" ">=" 10; fi
    info "grep -ob / Dgfinder" "$(ratio grep finder)"
    goal "plain_scan / Dgfinder" "$(ratio plain finder)" ">=" 15
    goal "plain_scan / Dgfinder, ?99999" "$(ratio plain_any finder_any)" ">=" 15
    goal "Dgfinder peak memory (MiB)" "$(mib finder)" "<=" 16
    goal "Dgfinder peak memory, one core (MiB)" "$(mib finder_one)" "<=" 16
    goal "Dgfinder peak memory, terminal (MiB)" "$(mib finder_tty)" "<=" 16
    goal "Dgfinder peak memory, ?99999 (MiB)" "$(mib finder_any)" "<=" 16
    echo "  peers' peak memory (MiB): cat $(mib cat), grep $(mib grep)$( ((have_rg)) && echo ", rg $(mib rg)"), plain_scan $(mib plain)"
    rm -f finder.out finder_tty.out finder_any.out finder_one.out base.out base_one.out

    # Dense: every position a hit, each a hit line of the output file.
    dense_digits=$((quick ? 1000000 : 10000000))
    echo
    echo "Searcher, dense query ?: digits.dat of $dense_digits digits, every position a hit"
    mkdir -p "$dir/dense"
    cd "$dir/dense"
    "$dgsample" --raw "$dense_digits" -o digits.dat
    cat digits.dat >/dev/null
    measure dense "'$dgfinder' '?' </dev/zero >dense.out"
    measure dense_one "taskset -c $core '$dgfinder' '?' </dev/zero >dense_one.out"
    if [[ -n $baseline ]]; then
      measure dense_base "'$baseline' '?' </dev/zero >dense_base.out"
      measure dense_base_one "taskset -c $core '$baseline' '?' </dev/zero >dense_base_one.out"
    fi
    if ((have_rg)); then measure dense_rg "rg -ob '[0-9]' digits.dat >rg.out"; fi
    lines() { awk -v n="$dense_digits" -v t="${seconds[$1]}" 'BEGIN { printf "%.1f M hit lines/s", n / t / 1e6 }'; }
    dense_row() { row "$1" "$2" && printf '  %-44s %s\n' "" "$(lines "$2")"; }
    dense_row "Dgfinder ? </dev/zero >file" dense
    dense_row "Dgfinder ?, one core" dense_one
    if [[ -n $baseline ]]; then
      dense_row "baseline Dgfinder ?" dense_base
      dense_row "baseline Dgfinder ?, one core" dense_base_one
    fi
    if ((have_rg)); then dense_row "rg -ob '[0-9]' >file" dense_rg; else echo "  rg -ob: skipped, ripgrep is not installed (--install-peers)"; fi
    got=$(hit_count dense.out)
    if [[ $got == "$dense_digits" ]]; then
      echo "  check: Dgfinder reports $got hits, one per position"
    else
      echo "  check: MISMATCH: Dgfinder reports $got hits of ?, not $dense_digits"
      status=1
    fi
    if [[ -n $baseline ]]; then
      goal "Dgfinder ? / baseline" "$(ratio dense dense_base)" "<=" 1
      goal "Dgfinder ? / baseline, one core" "$(ratio dense_one dense_base_one)" "<=" 1
    fi
    goal "Dgfinder ? peak memory (MiB)" "$(mib dense)" "<=" 16
    rm -f dense.out dense_one.out dense_base.out dense_base_one.out rg.out

    # Growth: sparse databases (their holes read as zero bytes, so no hit) from a million
    # digits up to the largest a database may have.
    echo
    echo "Searcher, growth: Dgfinder 999999 over sparse databases"
    mkdir -p "$dir/growth"
    cd "$dir/growth"
    for digits in 1000000 16777216 268435456 2147483647; do
      rm -f digits.dat
      truncate -s "$digits" digits.dat
      cat digits.dat >/dev/null
      measure "grow$digits" "'$dgfinder' 999999 </dev/zero >grow.out"
      measure "grow_one$digits" "taskset -c $core '$dgfinder' 999999 </dev/zero >grow.out"
      for name in "grow$digits" "grow_one$digits"; do
        printf '  %-44s %9.3f s %9.1f MiB %7.2f ns/digit\n' \
          "$digits digits$([[ $name == grow_one* ]] && echo ", one core")" "${seconds[$name]}" \
          "$(mib "$name")" "$(awk -v t="${seconds[$name]}" -v n="$digits" 'BEGIN { print t / n * 1e9 }')"
      done
    done
    rm -f digits.dat grow.out
  fi
fi
exit "$status"
