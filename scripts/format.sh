#!/usr/bin/env bash
# Formats and lints the tree as CI checks it; run before committing. clang-format
# (.clang-format) rewrites every tracked C/C++ file, ruff (pyproject.toml) formats the
# Python files and fixes what it can; what ruff check still prints needs a hand. Then
# clang-tidy on what changed (scripts/tidy.sh), which refreshes scripts/tidy-clean.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/source_files.sh

cxx_sources | xargs -0 clang-format-14 -i
ruff format
ruff check --fix
bash scripts/tidy.sh
