#!/usr/bin/env bash
# One process per request: runs COMMAND ARGS... COUNT times in sequence.
set -euo pipefail
count=$1
shift
for ((i = 0; i < count; i++)); do
  "$@" >/dev/null
done
