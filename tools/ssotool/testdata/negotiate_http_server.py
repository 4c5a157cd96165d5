#!/usr/bin/env python3
"""An HTTP server with Negotiate (RFC 4559) on python3-gssapi: a peer that
nobody here wrote, for the tests of `ssotool login --http`.

It accepts with the keytab that KRB5_KTNAME names (and the replay cache of
KRB5RCACHEDIR), one GSS-API context per connection, its legs on that
connection. The first line on standard output is "listening on
127.0.0.1:PORT"; then one line per login. A 200 carries the user and the
mechanism as JSON and, when the acceptor produced one, the final token.

  --mechanism krb5|spnego  what the acceptor takes
  --service NAME           the host-based name it accepts as (HTTP@localhost)
  --allow USER             the only principal given a 200 (others get 403)
  --final-token send|omit|corrupt
                           what a 200 carries: the acceptor's token, none,
                           or the token with its last byte changed
  --mic-at-once            SPNEGO by hand (testing/interop/gss_peer.py, on
                           PYTHONPATH): the first answer is a 401 with the
                           AP-REP and the list MIC (accept-incomplete), and
                           the client's MIC gets a 200 without a token
"""

import argparse
import base64
import http.server
import json
import sys

import gssapi

try:
    import gss_peer
except ImportError:
    gss_peer = None

MECHANISMS = {
    "krb5": gssapi.MechType.kerberos,
    "spnego": gssapi.OID.from_int_seq("1.3.6.1.5.5.2"),
}


def token_mechanism(token):
    """The mechanism OID that an initial context token names (RFC 2743
    3.1: tag 0x60, a length, then the OID), or "" for another token."""
    if len(token) < 2 or token[0] != 0x60:
        return ""
    at = 2 + (token[1] & 0x7F if token[1] & 0x80 else 0)
    if at + 2 > len(token) or token[at] != 0x06:
        return ""
    return gssapi.OID(elements=token[at + 2:at + 2 + token[at + 1]]).dotted_form


def log(line):
    print(line, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.context = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, negotiate=None, close=False):
        data = (json.dumps(body) + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if negotiate is not None:
            self.send_header("WWW-Authenticate", negotiate)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)

    def step(self, token):
        """The acceptor's (out, complete, user, mechanism) for a token."""
        if self.server.options.mic_at_once:
            if self.context is None:
                self.context = gss_peer.MicAtOnceAcceptor()
                return self.context.first(token), False, None, None
            self.context.last(token)
            return b"", True, str(self.context.krb5.initiator_name), gss_peer.SPNEGO
        if self.context is None:
            self.context = gssapi.SecurityContext(creds=self.server.creds,
                                                  usage="accept")
        # python-gssapi may keep a failure of step until the context is
        # next used: ask for completeness inside the try too.
        out = self.context.step(token)
        if not self.context.complete:
            return out, False, None, None
        return (out, True, str(self.context.initiator_name),
                self.context.mech.dotted_form)

    def do_GET(self):
        options = self.server.options
        scheme, _, token = self.headers.get("Authorization", "").partition(" ")
        if scheme.lower() != "negotiate" or not token:
            self.context = None
            return self.reply(401, {"reason": "no Negotiate credentials"},
                              "Negotiate")
        try:
            token = base64.b64decode(token, validate=True)
        except ValueError as error:
            return self.reply(400, {"reason": str(error)}, close=True)
        if self.context is None:
            self.first_mechanism = token_mechanism(token)
        try:
            out, complete, user, mechanism = self.step(token)
        except (gssapi.exceptions.GSSError, AssertionError, KeyError) as error:
            self.context = None
            log("login: refused: " + str(error).replace("\n", " "))
            return self.reply(403, {"reason": str(error)}, close=True)
        if not complete:
            return self.reply(401, {"reason": "another leg"},
                              "Negotiate " + base64.b64encode(out).decode())
        self.context = None
        if options.allow and user != options.allow:
            log("login: refused user " + user)
            return self.reply(403, {"reason": "user " + user + " is not allowed"},
                              close=True)
        final = out or b""
        if options.final_token == "omit":
            final = b""
        elif options.final_token == "corrupt" and final:
            final = final[:-1] + bytes([final[-1] ^ 0x01])
        log("login: ok: user " + user + " mechanism " + mechanism)
        negotiate = ("Negotiate " + base64.b64encode(final).decode()
                     if final else None)
        self.reply(200, {"user": user, "mechanism": mechanism,
                         "token_mechanism": self.first_mechanism}, negotiate)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mechanism", choices=MECHANISMS, default="krb5")
    parser.add_argument("--service", default="HTTP@localhost")
    parser.add_argument("--allow", default="")
    parser.add_argument("--final-token", choices=["send", "omit", "corrupt"],
                        default="send")
    parser.add_argument("--mic-at-once", action="store_true")
    options = parser.parse_args()
    name = gssapi.Name(options.service, gssapi.NameType.hostbased_service)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.options = options
    server.creds = gssapi.Credentials(name=name, usage="accept",
                                      mechs=[MECHANISMS[options.mechanism]])
    log("listening on 127.0.0.1:%d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
