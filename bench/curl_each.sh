#!/usr/bin/env bash
# curl, one process per request: COUNT sequential GETs of URL.
set -euo pipefail
url=$1
count=$2
for ((i = 0; i < count; i++)); do
  curl -sS -o /dev/null "$url"
done
