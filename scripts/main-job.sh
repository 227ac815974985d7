#!/usr/bin/env bash
# Builds the library and runs the main job on a model this repository makes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p out
python3 -m tools.nuvmodel.default_model out/default.nuvmodel
./build/model_info out/default.nuvmodel
