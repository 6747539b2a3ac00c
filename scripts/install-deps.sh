#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run
# again: it installs only what is missing, and needs root (or sudo) only then.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev llvm
  libcurl4-openssl-dev libzstd-dev zlib1g-dev libgtest-dev libgmock-dev googletest
  libcpp-httplib-dev libssl-dev openssl
  libcli11-dev libfmt-dev
  python3 python3-jsonschema python3-pytest valgrind
  groff-base zsh chromium
  chai node-lodash node-moment node-ajv node-xml2js node-events node-buffer node-jju node-cheerio libjs-cryptojs libjs-tv4
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
have_yyjson() {
  dpkg-query -W -f='${Status} ${Version}\n' libyyjson-dev 2>/dev/null |
    awk '/install ok installed/ { split($4, v, "."); exit !(v[1] > 0 || v[2] >= 10) } END { if (NR == 0) exit 1 }'
}

have_quickjs() {
  dpkg-query -W -f='${Status}' libquickjs 2>/dev/null | grep -q 'install ok installed'
}

if [ ${#missing[@]} -eq 0 ] && have_yyjson && have_quickjs; then
  echo "install-deps: all dependencies present"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "install-deps: packages are missing; run as root (or install sudo)" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# yyjson 0.10 and QuickJS (the static core library of release 2025-04-26) are
# not in Debian 12; the packages of the next release install cleanly on it.
# They are fetched through a throw-away sources list built from the mirror
# that this system's own apt sources name, so nothing permanent changes in the
# apt configuration.
if ! have_yyjson || ! have_quickjs; then
  mirror=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/ && $i !~ /security/) { print $i; exit } }')
  fi
  if [ -z "$mirror" ]; then
    echo "install-deps: no Debian mirror found in the apt sources" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/next.list"
  opts=(-o "Dir::Etc::SourceList=$work/next.list" -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives")
  apt-get "${opts[@]}" update
  next=()
  have_yyjson || next+=(libyyjson0 libyyjson-dev)
  have_quickjs || next+=(libquickjs)
  (cd "$work" && apt-get "${opts[@]}" download "${next[@]}")
  dpkg -i "$work"/*.deb
fi

echo "install-deps: all dependencies present"
