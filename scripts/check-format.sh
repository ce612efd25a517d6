#!/usr/bin/env bash
# Checks every C++ file of the project against the root .clang-format and names
# the files that differ, with their changes and the command that formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}

# Tracked files and new ones not ignored; the build folders are ignored.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  [ -e "$file" ] || continue # deleted, not yet committed
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if [ ${#unformatted[@]} -eq 0 ]; then
  echo "Format check: all ${#files[@]} C++ files formatted."
  exit 0
fi
for file in "${unformatted[@]}"; do
  "$format" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - | head -40 || true
done
echo "Format check: ${#unformatted[@]} of ${#files[@]} C++ files not formatted: ${unformatted[*]}"
echo "Format them with: $format -i ${unformatted[*]}"
exit 1
