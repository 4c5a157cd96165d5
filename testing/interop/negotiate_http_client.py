#!/usr/bin/python3
"""negotiate_http_client.py: an HTTP Negotiate (RFC 4559) client on
python3-gssapi, for the tests of `ssotool serve --http`: the SPNEGO login of
gss_peer.py that lists a mechanism first which a Kerberos acceptor does not
take, so that the login takes two legs and ends with the client's list MIC,
every leg a request on one connection.

  negotiate_http_client.py HOST:PORT [--service NAME] [--pause SECONDS]

--service is the host-based name to log in to (HTTP@localhost); --pause
waits before the second leg. The last line on standard output is one JSON
object: {"status", "body", "final_token", "mutual", "legs"}, or for a login
that did not complete {"refused": why, "status"}, exit 1. Exits 3 when
python3-gssapi is missing (gss_peer.py says so).
"""
import argparse
import base64
import http.client
import json
import sys
import time

import gss_peer


class Refused(Exception):
    pass


def negotiate_token(response):
    scheme, _, token = (response.getheader("WWW-Authenticate") or "").partition(" ")
    if scheme.lower() != "negotiate":
        return None
    return base64.b64decode(token) if token else b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("--service", default="HTTP@localhost")
    parser.add_argument("--pause", type=float, default=0)
    options = parser.parse_args()
    host, _, port = options.address.rpartition(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=30)
    outcome = {"legs": 0}

    def exchange(complete, token):
        if outcome["legs"] == 1 and options.pause:
            time.sleep(options.pause)
        outcome["legs"] += 1
        connection.request("GET", "/", headers={
            "Authorization": "Negotiate " + base64.b64encode(token).decode()})
        response = connection.getresponse()
        body = response.read().decode()
        outcome["status"] = response.status
        answer = negotiate_token(response)
        if complete:
            if response.status != 200:
                raise Refused(body)
            outcome["body"] = json.loads(body)
            outcome["final_token"] = bool(answer)
            return None
        if response.status != 401 or not answer:
            raise Refused(body)
        return answer

    try:
        krb5, _ = gss_peer.initiate_later_mechanism(exchange, options.service)
    except (Refused, ConnectionError, http.client.HTTPException,
            gss_peer.gssapi.exceptions.GSSError, AssertionError,
            KeyError) as error:
        print(json.dumps({"refused": str(error).strip(),
                          "status": outcome.get("status")}), flush=True)
        return 1
    outcome["mutual"] = gss_peer.mutual_of(krb5)
    print(json.dumps(outcome), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
