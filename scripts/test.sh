#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (also under ASan + UBSan)
# and the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_TESTS=ON -DNUV_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUV_BUILD_TESTS=ON -DNUV_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The lock-free hand-overs between threads: the *Concurrent* tests (time-bounded) under
# ThreadSanitizer. Only the programs that hold them are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUV_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target nuv_processing_tests nuv_telemetry_tests nuv_tensor_engine_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -R Concurrent

# The module under test reads the loopback artifact server's address and root from
# the environment (NUV_TEST_HOOKS); a plain `pip install .` never does.
python3 -m pip install -q --disable-pip-version-check --no-build-isolation -Ccmake.define.NUV_TEST_HOOKS=ON .
NUV_LIBRARY="$PWD/build/libnuv.so" python3 -m pytest -q tests/python
