#!/usr/bin/env bash
# Checks formatting and lints, runs clang-tidy, builds everything and runs every test: the
# C++ tests (also under ASan + UBSan), the Python tests. Prints the time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - start)))
}
report() {
  local status=$?
  echo "== stage times (s)"
  for i in "${!stage_names[@]}"; do printf '%6d  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"; done
  printf '%6d  total\n' "$SECONDS"
  return $status
}
trap report EXIT

jobs=$(nproc)
source scripts/source_files.sh

# Formatting (.clang-format, clang-format 14) and the Python linter (pyproject.toml):
# seconds, so they run before anything is built.
format_and_lint() {
  cxx_sources | xargs -0 clang-format-14 --dry-run --Werror
  ruff format --check
  ruff check
}

release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_TESTS=ON -DNUV_BUILD_BENCH=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# The sanitizer builds are compiled by Clang, whose sanitizers these are at source: it compiles
# the test programs at -O0 with ASan in well under half GCC's time, and the whole ASan build in
# about half. The release build, which the Python module shares, stays on the default compiler:
# the one `pip install .` uses.
sanitizer_compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

asan() {
  cmake -S . -B build-asan -G Ninja "${sanitizer_compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -DNUV_BUILD_TESTS=ON -DNUV_SANITIZE=ON >/dev/null
  # Only what the tests run: the shared library and the small programs for the Python tests
  # are built (and checked) in the release build.
  cmake --build build-asan -j "$jobs" --target nuv_tests
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

# The lock-free hand-overs between threads: every test that runs code on more than one
# thread is named *Concurrent* (time-bounded) and runs under ThreadSanitizer. Only the
# programs that hold them are built (nuv_tests).
tsan() {
  cmake -S . -B build-tsan -G Ninja "${sanitizer_compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -DNUV_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target nuv_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R Concurrent
}

# The module under test reads the loopback artifact server's address and root from
# the environment (NUV_TEST_HOOKS); a plain `pip install .` never does. It is built in the
# release build's folder, so only the module's own sources are compiled again.
python_tests() {
  python3 -m pip install -q --disable-pip-version-check --no-build-isolation -Cbuild-dir=build \
    -Ccmake.build-type=RelWithDebInfo -Ccmake.define.NUV_BUILD_TESTS=ON -Ccmake.define.NUV_TEST_HOOKS=ON .
  NUV_LIBRARY="$PWD/build/libnuv.so" python3 -m pytest -q -n "$jobs" tests/python
}

# The shipped stub against the installed module, and typed code against the stub.
stub_checks() {
  python3 -m mypy.stubtest nuv_sdk
  python3 -m mypy --strict examples tests/python/typed_usage.py
}

# The newest CPython that pyenv holds besides the default python3: a later 3.x than python3's.
# Prints its interpreter's path, or nothing where there is none.
newest_other_python() {
  local root
  root=$(pyenv root 2>/dev/null) || root=${PYENV_ROOT:-$HOME/.pyenv}
  python3 - "$root/versions" <<'PY'
import pathlib
import re
import sys

found = []
for folder in pathlib.Path(sys.argv[1]).glob("3.*"):
    version = re.fullmatch(r"3\.(\d+)\.(\d+)", folder.name)  # CPython releases only
    interpreter = folder / "bin" / "python3"
    if version and (3, int(version[1])) > sys.version_info[:2] and interpreter.is_file():
        found.append(((int(version[1]), int(version[2])), str(interpreter)))
if found:
    print(max(found)[1])
PY
}

# The module on that newest CPython, in its own virtual environment: built, its tests run and its stub
# checked, as for python3 above. PyTorch has no CPU build for it here: the tests that compare against
# PyTorch skip (NUV_TESTS_WITHOUT_TORCH), and the summary counts them; everything else runs.
newest_python_tests() {
  local python version venv
  python=$(newest_other_python)
  if [ -z "$python" ]; then
    echo "!! SKIPPED: pyenv holds no CPython newer than $(python3 --version); the module is tested on that alone"
    return 0
  fi
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  venv=venv-python$version
  echo "$("$python" --version) at $python, in $venv"
  "$python" -m venv --clear "$venv"
  # The packages of scripts/install-deps.sh but PyTorch and ruff.
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
    'cmake>=3.24' ninja scikit-build-core numpy pytest pytest-asyncio pytest-xdist trustme opentelemetry-proto h2 \
    soundfile mypy==2.4.1
  # Built in the release build's folder like python3's module. scikit-build-core clears a folder's CMake
  # cache, object files and all, when another environment than the one it recorded builds there: its
  # record goes before this build and after it, so each interpreter compiles only the module again.
  rm -f build/.skbuild-info.json
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation -Cbuild-dir=build \
    -Ccmake.build-type=RelWithDebInfo -Ccmake.define.NUV_BUILD_TESTS=ON -Ccmake.define.NUV_TEST_HOOKS=ON .
  rm -f build/.skbuild-info.json
  NUV_TESTS_WITHOUT_TORCH=1 NUV_LIBRARY="$PWD/build/libnuv.so" "$venv/bin/python" -m pytest -q -n "$jobs" tests/python
  "$venv/bin/python" -m mypy.stubtest nuv_sdk
  "$venv/bin/python" -m mypy --strict examples tests/python/typed_usage.py
}

stage "install dependencies" bash scripts/install-deps.sh
stage "format and lint" format_and_lint
stage "release build and C++ tests" release
# clang-tidy on src/: the translation units changed since they were last found clean.
stage "clang-tidy" bash scripts/tidy.sh
stage "ASan+UBSan build and C++ tests" asan
stage "ThreadSanitizer build and cross-thread tests" tsan
stage "Python module and tests" python_tests
stage "type stub" stub_checks
stage "Python module, tests and type stub on the newest other CPython" newest_python_tests
