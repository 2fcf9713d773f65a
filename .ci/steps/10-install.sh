#!/usr/bin/env bash
# The machine packages the suite needs, and the package itself.
set -euo pipefail
apt-get update -qq
apt-get install -y -qq softhsm2 libp11-kit-dev g++ >/dev/null
python3 -m pip install -q .
