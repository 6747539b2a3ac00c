#!/usr/bin/env bash
# Compares the dynamic symbols that a built library defines with the names
# that the public header marks AC_API. Usage: check_symbols.sh LIB HEADER
set -euo pipefail
lib=$1 header=$2
expected=$(grep -E '^AC_API' "$header" | sed -E 's/\[[^]]*\]//g; s/\(.*//; s/;.*//' | grep -oE '[A-Za-z_][A-Za-z0-9_]*$' | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sed 's/@.*//' | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the header (< header, > library):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exported symbols: $(echo "$actual" | wc -l) names, exactly the interface"
