#!/usr/bin/env bash
# NSS's softoken and its database tool, for the tests on a second real provider.
set -euo pipefail
apt-get install -y -qq libnss3 libnss3-tools >/dev/null
