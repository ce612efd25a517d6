#!/usr/bin/env bash
# Makes doc/screen.png, the README's picture, from a real run: an 80 x 25
# xterm under Xvfb, a tmux session inside it that types the commands, and the
# window taken with xwd once the last search shows its hits and its dots.
#   scripts/picture.sh [output.png]      (default: doc/screen.png)
# Installs what it needs with apt-get (as root, or with sudo). Not part of the
# test suite: run it again when the screen changes.
#
# The scene: pi's first 1,000,000 digits made into digits.txt by dgtable and
# converted by Dgpack; Dgfinder 999999 finds the six nines at position 763;
# Dgfinder 12345 is caught while it runs, after its first hit (position
# 49703; the next is at 181677). A search of a million digits is over
# in a few milliseconds, so that one runs with its reads slowed down (strace
# delays each read of the database, the scan reads 4 KiB at a time on its own
# thread) until the picture is taken; then Escape stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
output=$(realpath -m "${1:-doc/screen.png}")

# Tool -> the Debian package that brings it.
declare -A packages=([Xvfb]=xvfb [xterm]=xterm [xwd]=x11-apps [xwdtopnm]=netpbm
                     [pnmtopng]=netpbm [tmux]=tmux [strace]=strace [pi]=pi
                     [cmake]=cmake [make]=make [c++]=g++)
missing=()
for tool in "${!packages[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${packages[$tool]}")
done
# xterm's 10x20 font.
[ -e /usr/share/fonts/X11/misc/10x20-ISO8859-1.pcf.gz ] || missing+=(xfonts-base)
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "Installing ${missing[*]} ..."
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

echo "Building Dgpack, Dgfinder and dgtable in build/ ..."
[ -e build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(($(nproc) > 8 ? 8 : $(nproc)))" --target Dgpack Dgfinder dgtable \
  >/dev/null

work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
socket="dgpicture-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The shell of the picture: a short prompt, the built programs first on PATH,
# and the slowed search behind the name Dgfinder once the flag file is there.
cat >"$work/rc" <<EOF
PS1='\$ '
PATH="$root/build/bin:\$PATH"
Dgfinder() {
  if [ -e "$work/slow" ]; then
    DG_SCAN_TEST_PLAN=0:4096 strace -o /dev/null -e trace=pread64 \\
      -e inject=pread64:delay_exit=40000 "$root/build/bin/Dgfinder" "\$@"
  else
    command Dgfinder "\$@"
  fi
}
cd "$work"
clear
EOF

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash --noprofile --rcfile $work/rc -i"
tmux -L "$socket" set -g status off
sleep 1
DISPLAY=$display xterm -title dgpicture -geometry 80x25+0+0 -fn 10x20 -bg black -fg grey90 \
  -bw 0 -e tmux -L "$socket" attach >/dev/null 2>&1 &

screen() { tmux -L "$socket" capture-pane -p; }
# wait_for PATTERN [tenths]: until the screen shows PATTERN (an extended regular expression).
wait_for() {
  local tries=${2:-600}
  until screen | grep -Eq "$1"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      echo "The screen never showed /$1/; it shows:" >&2
      screen >&2
      exit 1
    fi
    sleep 0.1
  done
}
type_line() { tmux -L "$socket" send-keys -l "$1" && tmux -L "$socket" send-keys Enter; }

wait_for '^\$ ?$'
type_line 'pi 1000000 | dgtable > digits.txt && Dgpack'
wait_for '^Returning to system\.'
type_line 'Dgfinder 999999'
wait_for 'Searched 1000000 digits'
touch "$work/slow"
type_line 'Dgfinder 12345'
# Its first hit, and a row of dots after it; 25 rows hold the whole session then.
wait_for '^12345 is at position 49703' 300
wait_for '^\.{8,}' 300
sleep 0.3 # xterm draws what tmux shows
DISPLAY=$display xwd -name dgpicture -silent | xwdtopnm 2>/dev/null | pnmtopng >"$output"
tmux -L "$socket" send-keys Escape
until [ "$(screen | grep -c '^Returning to system')" -ge 3 ]; do sleep 0.1; done
echo "Made $output:"
screen | sed '/^$/d'
