#!/usr/bin/env python3
"""Digest answers to setbrenvo.cgi spelt in many ways, each with the right
password, against a web server of the install test.

    digest_spellings.py --url URL [--cacert FILE] [--record FILE]
                        [--user admin] [--password secret]

URL is the set's HTTPS address (https://127.0.0.1:PORT/cgi-bin/brenvo/
setbrenvo.cgi). For each row the server's own challenge is fetched first
(a fresh nonce), then one POST is sent with the row's Authorization header:
  - "qop" rows answer with qop=auth (the client nonce bound into the
    response): the server must take them (200);
  - "rfc2069" rows answer without qop, whatever the header's text seems to
    say (the response computed from the nonce alone, which binds no client
    nonce): the server must never take them (not 200), and RECORD (the
    simulated video service's record) must gain no Set line.
Prints one JSON object per line: name, kind, status, sets (Set lines that
RECORD gained).
"""
import argparse
import hashlib
import http.client
import json
import re
import ssl
import urllib.parse


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def challenge(connection, path):
    connection.request("POST", path, body="x", headers={"Content-Type": "application/x-www-form-urlencoded"})
    answer = connection.getresponse()
    answer.read()
    header = answer.getheader("WWW-Authenticate") or ""
    fields = dict(re.findall(r'(\w+)="([^"]*)"', header))
    return fields.get("nonce"), fields.get("opaque")


def set_count(record):
    if not record:
        return 0
    try:
        with open(record) as f:
            return sum(1 for line in f if line.startswith("Set "))
    except OSError:
        return 0


# (name, kind, template): {..} names the fields of the answer; {response}
# is the qop form for "qop" rows and the RFC 2069 form for "rfc2069" rows.
HEAD = 'username="{user}", realm="Brenvo", nonce="{nonce}", uri="{uri}"'
ROWS = [
    ("curl's order", "qop",
     HEAD + ', cnonce="{cnonce}", nc=00000001, qop=auth, response="{response}"{opaque}'),
    ("qop quoted", "qop",
     HEAD + ', cnonce="{cnonce}", nc=00000001, qop="auth", response="{response}"{opaque}'),
    ("Chromium's order, qop after the response", "qop",
     HEAD + ', algorithm=MD5, response="{response}"{opaque}, qop=auth, nc=00000001, cnonce="{cnonce}"'),
    ("no qop at all", "rfc2069", HEAD + ', response="{response}"{opaque}'),
    ("qop=auth inside the quoted cnonce", "rfc2069",
     HEAD + ', cnonce="x, qop=auth", response="{response}"{opaque}'),
    ("qop=auth inside a quoted value of its own", "rfc2069",
     HEAD + ', foo=" qop=auth", response="{response}"{opaque}'),
    ("qop=auth at the end of a quoted value", "rfc2069",
     HEAD + ', response="{response}", foo="x,qop=auth"{opaque}'),
    ("qop as a part of another name", "rfc2069",
     HEAD + ', xqop=auth, response="{response}"{opaque}'),
    ("QOP in capitals", "rfc2069", HEAD + ', QOP=auth, response="{response}"{opaque}'),
    ("qop with spaces around =", "rfc2069", HEAD + ', qop = auth, response="{response}"{opaque}'),
    ("qop=auth-int", "rfc2069", HEAD + ', qop=auth-int, response="{response}"{opaque}'),
    ("an empty qop", "rfc2069", HEAD + ', qop=, response="{response}"{opaque}'),
    ("qop=auth then an empty qop", "rfc2069",
     HEAD + ', qop=auth, response="{response}", qop=""{opaque}'),
    ("qop=auth after an escaped backslash", "rfc2069",
     HEAD + ', x="a\\\\", qop=auth, response="{response}"{opaque}'),
    ("qop=auth after an escaped quote", "rfc2069",
     HEAD + ', x="a\\", qop=auth, y="", response="{response}"{opaque}'),
    ("qop=auth after an empty list element", "rfc2069",
     HEAD + ',, qop=auth, response="{response}"{opaque}'),
    ("no qop, the scheme in capitals", "rfc2069", HEAD + ', response="{response}"{opaque}'),
    ("qop=auth, then a quoted \"qop=\"", "rfc2069",
     HEAD + ', qop=auth, response="{response}", x="qop="{opaque}'),
    ("qop=auth, then a quoted \"qop=auth-int\"", "rfc2069",
     HEAD + ', qop=auth, response="{response}", x="a, qop=auth-int"{opaque}'),
    ("qop=auth as a second Digest in the same header", "rfc2069",
     HEAD + ', response="{response}"{opaque}, Digest qop=auth'),
    ("qop=auth, the rest of the answer without qop", "rfc2069",
     HEAD + ', qop=auth, response="{response}"{opaque}'),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--cacert")
    parser.add_argument("--record")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()
    url = urllib.parse.urlsplit(args.url)
    context = ssl.create_default_context(cafile=args.cacert)
    # The certificate is checked against its own chain; the test reaches
    # the server by address.
    context.check_hostname = False
    ha1 = md5(f"{args.user}:Brenvo:{args.password}")
    ha2 = md5(f"POST:{url.path}")
    cnonce = "0a4f113b"
    def connect():
        if url.scheme == "http":
            return http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        return http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=10)

    for name, kind, template in ROWS:
        connection = connect()
        try:
            nonce, opaque = challenge(connection, url.path)
            connection.close()
            if kind == "qop":
                response = md5(f"{ha1}:{nonce}:00000001:{cnonce}:auth:{ha2}")
            else:
                response = md5(f"{ha1}:{nonce}:{ha2}")
            header = template.format(user=args.user, nonce=nonce, uri=url.path, cnonce=cnonce,
                                     response=response, opaque=f', opaque="{opaque}"' if opaque else "")
            scheme = "DIGEST" if "scheme in capitals" in name else "Digest"
            before = set_count(args.record)
            connection = connect()
            connection.request("POST", url.path, body="channel=3&strength=40", headers={
                "Content-Type": "application/x-www-form-urlencoded",
                "Authorization": f"{scheme} {header}"})
            answer = connection.getresponse()
            answer.read()
            status = answer.status
        except (OSError, http.client.HTTPException) as error:
            status, before = f"no answer: {error}", set_count(args.record)
        finally:
            connection.close()
        print(json.dumps({"name": name, "kind": kind, "status": status,
                          "sets": set_count(args.record) - before}), flush=True)


if __name__ == "__main__":
    main()
