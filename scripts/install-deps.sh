#!/usr/bin/env bash
# Installs what building, testing and the example need, on a fresh Debian machine.
set -euo pipefail

apt_packages=(
  build-essential ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libblis-serial-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libasio-dev ca-certificates
  espeak-ng sox
  clang-format-14 clang-tidy-14
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check \
  'cmake>=3.24' ninja scikit-build-core numpy pytest pytest-asyncio pytest-xdist trustme \
  opentelemetry-proto h2 soundfile torch==2.13.0 mypy==2.4.1 ruff==0.17.7
