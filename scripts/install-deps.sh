#!/usr/bin/env bash
# Makes sure the tools are there, and installs with apt-get only those missing.
#   scripts/install-deps.sh           what the build and the whole test suite need
#   scripts/install-deps.sh --build   what the build of the two programs needs
# It looks for the tools themselves (commands, headers, libraries), not at the
# package database, and says what it installs. Installing needs root (or sudo).
set -euo pipefail

compiler=${CXX:-c++}

have() { command -v "$1"; }
header() { echo "#include <$1>" | "$compiler" -x c++ -E - ; }
library() {  # found where the compiler looks, static or shared
  [ "$("$compiler" -print-file-name="$1.a")" != "$1.a" ] ||
    [ "$("$compiler" -print-file-name="$1.so")" != "$1.so" ]
}
gtest() { header gtest/gtest.h && library libgtest; }
benchmark() { header benchmark/benchmark.h && library libbenchmark; }
fuzzer() { [ -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; }

wanted=()   # what is missing, for the message
packages=() # the packages that bring it
need() {  # need PACKAGE WHAT CHECK...: PACKAGE is installed when CHECK fails
  local package=$1 what=$2
  shift 2
  if ! "$@" >/dev/null 2>&1; then
    packages+=("$package")
    wanted+=("$what")
  fi
}

check() {
  wanted=()
  packages=()
  need cmake "cmake" have cmake
  need g++ "a C++ compiler ($compiler)" have "$compiler"
  need make "make" have make
  [ "${1:-}" = --build ] && return
  need libgtest-dev "GoogleTest" gtest
  need libbenchmark-dev "Google Benchmark (bench/)" benchmark
  need python3 "python3" have python3
  need tmux "tmux" have tmux
  # The program tests in an xterm under an X server of its own.
  need xterm "xterm" have xterm
  need xvfb "Xvfb" have Xvfb
  need clang "clang++ (fuzz build)" have clang++
  # libFuzzer comes with the clang runtime of clang's own version (14 on Debian 12).
  local clang_major=14
  if have clang++ >/dev/null; then clang_major=$(clang++ -dumpversion | cut -d. -f1); fi
  need "libclang-rt-$clang_major-dev" "libFuzzer" fuzzer
  need groff-base "groff" have groff
  need man-db "man" have man
  need mandoc "mandoc" have mandoc
  need dpkg-dev "dpkg-shlibdeps" have dpkg-shlibdeps
  need lintian "lintian" have lintian
  need clang-format "clang-format" have clang-format
}

listed() { # the items joined by commas
  local text
  text=$(printf '%s, ' "$@")
  echo "${text%, }"
}

check "$@"
[ ${#packages[@]} -eq 0 ] && exit 0

echo "Missing: $(listed "${wanted[@]}")."
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif have sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Run as root to install them: apt-get install ${packages[*]}" >&2
  exit 1
fi
echo "Installing with apt-get (a few minutes): ${packages[*]}"
installing=("${wanted[@]}")
export DEBIAN_FRONTEND=noninteractive
# Waits for the package manager when another apt-get or dpkg holds its lock.
apt=("${sudo[@]}" apt-get -q -y -o DPkg::Lock::Timeout=600)
"${apt[@]}" update >/dev/null || echo "apt-get update failed; installing from the lists at hand" >&2
"${apt[@]}" install "${packages[@]}" </dev/null >/dev/null

check "$@"
if [ ${#packages[@]} -ne 0 ]; then
  echo "Still missing after the install: $(listed "${wanted[@]}")." >&2
  exit 1
fi
echo "Installed: $(listed "${installing[@]}")."
