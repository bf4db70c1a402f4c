#!/usr/bin/env python3
"""A fast password guesser against setbrenvo.cgi of the install test, and
how many of its guesses the server answered before its address was
refused.

    guess.py --url URL --source ADDRESS [--parallel 8] [--seconds 10]
             [--scheme digest|basic] [--cacert FILE]

URL is the set's HTTPS address, reached by the address in it (the
certificate is checked against its chain only). PARALLEL workers, each
from ADDRESS, send wrong passwords as fast as the server answers, each
guess on a connection of its own unless the server keeps it open. With
digest, a worker takes the server's nonce once and answers it again and
again (as a guesser would: one request a guess), taking a new one when the
server says it is stale. A worker stops when it has been refused (no
connection, or the connection cut) for 4 s on end; every worker stops
after SECONDS. Prints one JSON object:
  answered          guesses that the server answered 401 (wrong password)
  other             other answers, by status
  first_refusal     seconds from the start to the first refused connection
  last_answer       seconds from the start to the last answered guess
"""
import argparse
import base64
import hashlib
import http.client
import json
import re
import ssl
import threading
import time
import urllib.parse


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Guesser:
    def __init__(self, args):
        self.args = args
        self.url = urllib.parse.urlsplit(args.url)
        self.context = ssl.create_default_context(cafile=args.cacert)
        self.context.check_hostname = False
        self.lock = threading.Lock()
        self.answered = 0
        self.other = {}
        self.first_refusal = None
        self.last_answer = None
        self.start = time.monotonic()

    def connection(self):
        return http.client.HTTPSConnection(self.url.hostname, self.url.port, context=self.context, timeout=2,
                                           source_address=(self.args.source, 0))

    def post(self, connection, headers):
        headers = dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"})
        connection.request("POST", self.url.path, body="channel=4&strength=20", headers=headers)
        answer = connection.getresponse()
        answer.read()
        return answer

    def nonce(self, connection):
        answer = self.post(connection, {})
        fields = dict(re.findall(r'(\w+)="([^"]*)"', answer.getheader("WWW-Authenticate") or ""))
        return fields.get("nonce"), fields.get("opaque")

    def authorization(self, state, guess):
        if self.args.scheme == "basic":
            return "Basic " + base64.b64encode(f"admin:{guess}".encode()).decode()
        nonce, opaque, count = state
        ha1 = md5(f"admin:Brenvo:{guess}")
        ha2 = md5(f"POST:{self.url.path}")
        nc = f"{count:08x}"
        response = md5(f"{ha1}:{nonce}:{nc}:0a4f113b:auth:{ha2}")
        header = (f'Digest username="admin", realm="Brenvo", nonce="{nonce}", uri="{self.url.path}", '
                  f'cnonce="0a4f113b", nc={nc}, qop=auth, response="{response}"')
        return header + (f', opaque="{opaque}"' if opaque else "")

    def refused(self):
        with self.lock:
            if self.first_refusal is None:
                self.first_refusal = time.monotonic() - self.start

    def work(self, worker):
        deadline = self.start + self.args.seconds
        refused_since = None
        state = None
        connection = None
        guess = 0
        while time.monotonic() < deadline:
            if refused_since is not None and time.monotonic() - refused_since > 4:
                break
            try:
                if connection is None:
                    connection = self.connection()
                if self.args.scheme == "digest" and state is None:
                    nonce, opaque = self.nonce(connection)
                    state = [nonce, opaque, 0]
                    connection.close()
                    connection = self.connection()
                if state is not None:
                    state[2] += 1
                guess += 1
                answer = self.post(connection, {"Authorization": self.authorization(state, f"w{worker}g{guess}")})
                refused_since = None
                with self.lock:
                    if answer.status == 401:
                        stale = "stale=true" in (answer.getheader("WWW-Authenticate") or "").lower()
                        if stale:
                            state = None
                        else:
                            self.answered += 1
                            self.last_answer = time.monotonic() - self.start
                    else:
                        self.other[answer.status] = self.other.get(answer.status, 0) + 1
                if answer.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException):
                if connection is not None:
                    connection.close()
                connection = None
                self.refused()
                if refused_since is None:
                    refused_since = time.monotonic()
                time.sleep(0.05)
        if connection is not None:
            connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--scheme", choices=("digest", "basic"), default="digest")
    parser.add_argument("--cacert")
    args = parser.parse_args()
    guesser = Guesser(args)
    workers = [threading.Thread(target=guesser.work, args=(n,)) for n in range(args.parallel)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    rounded = lambda t: None if t is None else round(t, 2)
    print(json.dumps({"answered": guesser.answered, "other": guesser.other,
                      "first_refusal": rounded(guesser.first_refusal),
                      "last_answer": rounded(guesser.last_answer)}))


if __name__ == "__main__":
    main()
