#!/usr/bin/env bash
# clang-tidy (.clang-tidy) on every translation unit under src/, the Python module's
# included, from a configure-only tree with the release build's settings plus the module.
# A unit is checked again only when something it is judged on has changed since it was
# last found clean (scripts/tidy_cache.py; the record is scripts/tidy-clean.txt, refreshed
# after every clean run: commit it with the change). --all checks every unit. Any finding
# fails; only the findings are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tidy
record=scripts/tidy-clean.txt
known=$record
[[ ${1:-} == --all ]] && known=/dev/null

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_TESTS=OFF -DNUV_TEST_HOOKS=ON \
  -DNUV_BUILD_PYTHON=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t units < <(python3 scripts/tidy_cache.py stale "$build" "$known")
echo "clang-tidy: ${#units[@]} of $(wc -l <"$build/tidy-keys.txt") translation units to check"

if ((${#units[@]} > 0)); then
  # run-clang-tidy takes regular expressions: one anchored, escaped path each.
  patterns=()
  for unit in "${units[@]}"; do patterns+=("^$(printf '%s' "$unit" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$"); done
  status=0
  run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "${patterns[@]}" >"$build/clang-tidy.log" 2>&1 || status=$?
  # Only the findings: no command lines, no counts of suppressed warnings, no colours.
  grep -v -e '^clang-tidy-14 ' -e 'generated\.$' "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' || true
  ((status == 0)) || exit "$status"
fi
python3 scripts/tidy_cache.py record "$build" "$record"
