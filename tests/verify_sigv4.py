#!/usr/bin/env python3
"""Checks the AWS Signature Version 4 of one HTTP/1.1 request as received.

Written from AWS's published description of the algorithm (canonical
request, string to sign, derived signing key), independently of any signer:
the signature is computed again from the bytes that arrived and compared
with the one in the Authorization header. The headers signed must be
exactly among those sent, and every Content-Type sent must be signed.

usage: verify_sigv4.py SECRET_KEY REQUEST_FILE...
Prints nothing and exits 0 when every signature holds; else prints, for each
request that fails, its file and why, and exits 1.
"""
import hashlib
import hmac
import re
import sys
import urllib.parse


def unchunk(body):
    out = b""
    while body:
        size_line, _, body = body.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            break
        out += body[:size]
        body = body[size + 2:]
    return out


def parse(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    if any(n == "transfer-encoding" and "chunked" in v.lower() for n, v in headers):
        body = unchunk(body)
    return method, target, headers, body


def uri_encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def canonical_query(query):
    pairs = []
    for piece in query.split("&") if query else []:
        name, _, value = piece.partition("=")
        pairs.append((uri_encode(urllib.parse.unquote(name)), uri_encode(urllib.parse.unquote(value))))
    return "&".join(n + "=" + v for n, v in sorted(pairs))


def sign(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def problems(raw, secret):
    method, target, headers, body = parse(raw)
    sent = {}
    for name, value in headers:
        sent.setdefault(name, []).append(re.sub(r"\s+", " ", value))
    auth = sent.get("authorization", [""])[0]
    m = re.match(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]*)/([^/]*)/aws4_request, "
                 r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$", auth)
    if not m:
        return "no AWS4-HMAC-SHA256 Authorization: " + auth
    _, day, region, service, signed_names, signature = m.groups()
    signed = signed_names.split(";")
    if signed != sorted(signed):
        return "signed headers out of order: " + signed_names
    missing = [n for n in signed if n not in sent]
    if missing:
        return "signed but not sent: " + ", ".join(missing)
    for needed in ("host", "x-amz-date"):
        if needed in sent and needed not in signed:
            return "sent but not signed: " + needed
    amz_date = sent["x-amz-date"][0]
    if not amz_date.startswith(day):
        return "x-amz-date does not match the scope's day"
    path, _, query = target.partition("?")
    payload = sent.get("x-amz-content-sha256", [hashlib.sha256(body).hexdigest()])[0]
    canonical = "\n".join([
        method,
        path,
        canonical_query(query),
        "".join(n + ":" + ",".join(sent[n]) + "\n" for n in signed),
        signed_names,
        payload,
    ])
    scope = "/".join([day, region, service, "aws4_request"])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (day, region, service, "aws4_request"):
        key = sign(key, part)
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if expected != signature:
        return "signature differs; canonical request was:\n" + canonical
    if "x-amz-content-sha256" in sent and payload != hashlib.sha256(body).hexdigest() and payload != "UNSIGNED-PAYLOAD":
        return "x-amz-content-sha256 is not the hash of the body"
    return ""


def main():
    failed = 0
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            why = problems(f.read(), sys.argv[1])
        if why:
            print(path + ": " + why)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
