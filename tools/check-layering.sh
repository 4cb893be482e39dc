#!/usr/bin/env bash
# The device layer includes nothing from the layers above it (app, bootimage, mfg).
set -euo pipefail
cd "$(dirname "$0")/.."
if grep -nE '#include "src/(app|bootimage|mfg)/' src/device/*; then
  echo "src/device includes from a layer above it" >&2
  exit 1
fi
