#!/usr/bin/env bash
# Builds and installs the Python module, makes the repository's model and
# enhances a noisy speech recording with it (examples/enhance.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
mkdir -p out
python3 -m tools.nuvmodel.default_model out/default.nuvmodel
python3 examples/enhance.py --model out/default.nuvmodel --out-dir out
