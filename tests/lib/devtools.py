"""The browser's own automation of its network through the DevTools
protocol (Fetch domain): answers the HTTP authentication prompts as a person
would, and replaces the device's answers to chosen programs. Needs
python3-trio-websocket."""

import base64
import json
import threading
import urllib.request


class DevTools(threading.Thread):
    """The browser's own automation of its network, through the DevTools
    protocol (Fetch domain), for as long as the `with` block runs.

    With a user, it answers the browser's HTTP authentication prompts for
    setbrenvo.cgi as a person would in the browser's dialog: Fetch.enable
    with handleAuthRequests pauses each set; Fetch.authRequired is the
    prompt, answered with Fetch.continueWithAuth: the credentials the first
    time, a cancel after that (the browser asks again when they were wrong).
    Every prompt's challenge is kept in `challenges`.

    answers maps a program's name to what the browser gets instead of the
    device's answer: (HTTP status, body), or None for a connection that
    fails."""

    def __init__(self, driver, user=None, password="", answers=None):
        super().__init__(daemon=True)
        address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/list", timeout=5) as answer:
            targets = json.load(answer)
        # The page the driver works in: chromedriver's window handle is its
        # DevTools target id. Another page target (one the browser opened
        # itself) would take the interception away from the page under test.
        pages = [t for t in targets if t["type"] == "page"]
        mine = [t for t in pages if t["id"] == driver.current_window_handle]
        self.url = (mine or pages)[0]["webSocketDebuggerUrl"]
        self.user, self.password = user, password
        self.answers = answers or {}
        self.challenges = []
        self.armed = threading.Event()
        self.done = threading.Event()
        self.failure = None

    def __enter__(self):
        self.start()
        if not self.armed.wait(10):
            raise RuntimeError(f"no DevTools connection: {self.failure}")
        return self

    def __exit__(self, *_):
        self.done.set()
        self.join(10)
        if self.is_alive():
            raise RuntimeError("DevTools: the browser did not confirm the end of interception")
        if self.failure:
            raise RuntimeError(f"DevTools: {self.failure}")

    def run(self):
        import trio  # python3-trio-websocket

        try:
            trio.run(self._serve, trio)
        except Exception as error:  # reported by __enter__ or the checks
            self.failure = error

    def _reply(self, url, request_id):
        """The command that lets a paused request go on."""
        for name, answer in self.answers.items():
            if f"/cgi-bin/brenvo/{name}" not in url:
                continue
            if answer is None:
                return "Fetch.failRequest", {"requestId": request_id,
                                             "errorReason": "ConnectionRefused"}
            status, body = answer
            return "Fetch.fulfillRequest", {
                "requestId": request_id, "responseCode": status,
                "responseHeaders": [{"name": "Content-Type", "value": "text/xml; charset=utf-8"}],
                "body": base64.b64encode(body.encode()).decode()}
        return "Fetch.continueRequest", {"requestId": request_id}

    async def _serve(self, trio):
        from trio_websocket import open_websocket_url

        programs = list(self.answers) + (["setbrenvo.cgi"] if self.user is not None else [])
        async with open_websocket_url(self.url, disconnect_timeout=2) as socket:
            ids = iter(range(1, 1 << 30))

            async def send(method, **params):
                number = next(ids)
                await socket.send_message(
                    json.dumps({"id": number, "method": method, "params": params}))
                return number

            await send("Fetch.enable", handleAuthRequests=self.user is not None,
                       patterns=[{"urlPattern": f"*/cgi-bin/brenvo/{p}*"} for p in programs])
            # Until the browser has confirmed Fetch.disable: a request that
            # this connection paused never hangs on it.
            disabled = None
            while True:
                if self.done.is_set() and disabled is None:
                    disabled = await send("Fetch.disable")
                # Only the wait for a message is bounded: a reply cut short
                # by the bound would leave its request paused for good.
                text = None
                with trio.move_on_after(0.2):
                    text = await socket.get_message()
                if text is None:
                    continue
                message = json.loads(text)
                method, params = message.get("method"), message.get("params", {})
                if message.get("id") == 1:
                    self.armed.set()
                elif disabled is not None and message.get("id") == disabled:
                    return
                elif method == "Fetch.requestPaused":
                    command, arguments = self._reply(params["request"]["url"],
                                                     params["requestId"])
                    await send(command, **arguments)
                elif method == "Fetch.authRequired":
                    self.challenges.append(params["authChallenge"])
                    reply = {"response": "CancelAuth"}
                    if len(self.challenges) == 1:
                        reply = {"response": "ProvideCredentials", "username": self.user,
                                 "password": self.password}
                    await send("Fetch.continueWithAuth", requestId=params["requestId"],
                               authChallengeResponse=reply)
