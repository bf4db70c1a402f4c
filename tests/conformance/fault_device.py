#!/usr/bin/env python3
"""A device for the conformance kit's own tests: the interface of a real
web server (BACKEND, plain HTTP, sets open) behind HTTPS on port 443 and
plain HTTP on port 80, as a device with the shipped snippets answers, with
at most one fault.

    fault_device.py BACKEND CERT KEY PASSWORD [FAULT]

HTTPS: everything as the backend answers it; setbrenvo.cgi only with
basic credentials of user admin and PASSWORD (401 otherwise). Plain HTTP:
setbrenvo.cgi refused (403), the page sent to HTTPS (301), the rest as the
backend answers. FAULT, one of FAULTS below, makes it deviate in that one
way. Prints "ready" once both ports listen; runs until SIGTERM.
"""
import base64
import http.client
import http.server
import re
import signal
import ssl
import sys
import threading
import urllib.parse

FAULTS = {
    # status of channel -1 answered with error 30 in place of 20
    "wrong-error-code": lambda path, body: (
        body.replace(b"<ErrorCode>20</ErrorCode>\n<Description>Invalid Channel.</Description>",
                     b"<ErrorCode>30</ErrorCode>\n<Description>Invalid Action.</Description>")
        if path.endswith("getstatus.cgi?channel=-1") else body),
    # the GOP mode list with an element the schema does not know
    "schema-invalid": lambda path, body: (
        body.replace(b"</ListGopModesSuccess>", b"<Note>x</Note>\n</ListGopModesSuccess>")
        if "listgopmodes.cgi" in path else body),
    # the status of every channel with an element the schema does not know:
    # the settings cannot be saved
    "unsaveable": lambda path, body: (
        body.replace(b"<GetStatusSuccess>\n", b"<GetStatusSuccess>\n<Note>x</Note>\n")
        if path.endswith("getstatus.cgi?channel=quad") else body),
    # the FPS mode list without dynamic
    "list-missing-value": lambda path, body: (
        body.replace(b"<FpsMode>dynamic</FpsMode>\n", b"")
        if "listfpsmodes.cgi" in path else body),
}
# Faults of the headers and of access, handled below.
OTHER_FAULTS = ("missing-header", "plain-http-set", "set-not-restored")


def main():
    backend, cert, key, password = sys.argv[1:5]
    fault = sys.argv[5] if len(sys.argv) > 5 else None
    if fault and fault not in FAULTS and fault not in OTHER_FAULTS:
        sys.exit(f"unknown fault {fault}")
    target = urllib.parse.urlsplit(backend)
    credentials = "Basic " + base64.b64encode(f"admin:{password}".encode()).decode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Each answer in one write: no wait for a delayed acknowledgement.
        disable_nagle_algorithm = True
        wbufsize = 1 << 16

        def log_message(self, *args):
            pass

        def answer(self, status, headers=(), body=b""):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            secure = self.server.secure
            setting = self.path.startswith("/cgi-bin/brenvo/setbrenvo.cgi")
            if setting and not secure and fault != "plain-http-set":
                return self.answer(403, [("Content-Type", "text/plain")], b"403 Forbidden\n")
            if setting and secure and self.headers.get("Authorization") != credentials:
                return self.answer(401, [("WWW-Authenticate", 'Basic realm="Brenvo"'),
                                         ("Content-Type", "text/plain")], b"401\n")
            if self.path.startswith("/brenvo/") and not secure:
                host = self.headers.get("Host", "").split(":")[0]
                return self.answer(301, [("Location", f"https://{host}{self.path}")])
            if setting and fault == "set-not-restored" and body and body.count(b"&") >= 7:
                # A set of every setting at once writes only the first.
                body = b"&".join(body.split(b"&")[:2])
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("host", "authorization", "connection",
                                            "content-length")}
            # The programs see the device's own origin: the scheme and
            # port that the client reached.
            host = self.headers.get("Host", "127.0.0.1").split(":")[0]
            headers["Host"] = f"{host}:{443 if secure else 80}"
            conn = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
            try:
                conn.request(self.command, self.path, body=body, headers=headers)
                response = conn.getresponse()
                data = response.read()
            except (http.client.RemoteDisconnected, ConnectionResetError):
                self.close_connection = True
                return None
            finally:
                conn.close()
            if fault in FAULTS:
                data = FAULTS[fault](self.path, data)
            out = [(k, v) for k, v in response.getheaders()
                   if k.lower() not in ("content-length", "transfer-encoding", "connection",
                                        "date", "server")]
            if fault == "missing-header" and self.path.startswith("/cgi-bin/"):
                out = [(k, v) for k, v in out if k.lower() != "x-content-type-options"]
            return self.answer(response.status, out, data)

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = forward

    servers = []
    for port, secure in ((443, True), (80, False)):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        server.secure = secure
        # A client that closes its connection early is no fault of ours.
        server.handle_error = lambda *_: None
        if secure:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    signal.pause()


if __name__ == "__main__":
    main()
