#!/usr/bin/env python3
"""Records whether postman-collection's UrlMatchPattern (the one newman 6
matches --ssl-client-cert-list entries with) matches each URL of a table of
patterns and URLs.

Not part of the test run (it needs node and newman's modules): it
regenerates data/url_match_patterns.tsv (pattern, URL, 1 or 0), which
test_client_certs compares url_matches_pattern with.

usage: url_match_patterns.py NEWMAN_NODE_MODULES_DIR
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

PATTERNS = [
    "<all_urls>", "https://example.com/*", "https://example.com/a/*", "https://example.com/a/*/b/*",
    "https://example.com/a?c", "https://*.example.com/*", "https://*/*", "*://example.com/*",
    "http+https://example.com/*", "https+ftp://example.com/*", "https://example.com:8443/*",
    "https://example.com:*/*", "https://example.com:443/*", "https://example.com/", "https://example.com/x.y",
    "https://example.com/a**", "https://exa*mple.com/*", "https://example.com", "ftp+*://example.com/*",
    "HTTPS://example.com/*", "https://127.0.0.1:*/tls/*", "https://example.com/p(1)/*",
]
URLS = [
    "https://example.com/", "https://example.com", "https://example.com/a/b", "https://example.com/a/x/b/y",
    "https://example.com/abc", "https://example.com/a/c", "https://sub.example.com/x", "https://example.com:8443/x",
    "https://example.com:443/x", "http://example.com/x", "ftp://example.com/x", "https://notexample.com/x",
    "https://user:pw@example.com/a/b?q=1#f", "https://example.com/x.y", "https://example.com/xzy",
    "https://example.com/aaa", "https://127.0.0.1:9999/tls/client", "https://example.com/p(1)/q",
    "HTTPS://example.com/x", "https://EXAMPLE.com/x",
]

NODE = """
const { UrlMatchPattern } = require(process.argv[1] + '/postman-collection');
const cases = JSON.parse(process.argv[2]);
for (const [p, u] of cases) {
  let r;
  try { r = new UrlMatchPattern(p).test(u) ? 1 : 0; } catch (e) { r = 0; }
  console.log([p, u, r].join('\\t'));
}
"""


def main():
    cases = [[p, u] for p in PATTERNS for u in URLS]
    out = subprocess.run(["node", "-e", NODE, sys.argv[1], json.dumps(cases)], check=True, capture_output=True,
                         text=True).stdout
    with open(os.path.join(HERE, "data", "url_match_patterns.tsv"), "w") as f:
        f.write(out)


if __name__ == "__main__":
    main()
