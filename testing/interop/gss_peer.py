#!/usr/bin/python3
"""gss_peer.py: a GSS-API peer that nobody here wrote, for the interop tests.

Imported, it lends its SPNEGO by hand to the HTTP peers of the Negotiate
tests: initiate_later_mechanism and MicAtOnceAcceptor take their transport
from the caller, so the legs may travel by lines or by HTTP requests.

python3-gssapi on MIT Kerberos plays one side of a login; the test plays the
other through the provider. One line per message on standard output,
"continue TOKEN" or "complete TOKEN" (TOKEN in base64, "-" for none), and a
last line "result key=value ..."; the other side's tokens arrive one per line
in base64 on standard input. Exits 3 when python3-gssapi is missing.

Modes:
  initiate MECH [--no-mutual]   MIT's initiator for krb5 or spnego
  initiate later-mechanism      SPNEGO by hand over MIT's krb5 (RFC 4178),
                                listing a mechanism first that a Kerberos
                                acceptor does not take: two legs, list MICs
  accept KEYTAB                 MIT's acceptor, any mechanism
  accept KEYTAB mic-at-once     SPNEGO by hand over MIT's krb5: answers the
                                first token with the AP-REP and its list MIC
                                (accept-incomplete), and checks the client's
"""
import base64
import sys

try:
    import gssapi
except ImportError:
    print("python3-gssapi is not installed", file=sys.stderr)
    sys.exit(3)

KRB5 = "1.2.840.113554.1.2.2"
SPNEGO = "1.3.6.1.5.5.2"
# NTLM's: a Kerberos acceptor never takes it.
NOT_TAKEN = "1.3.6.1.4.1.311.2.2.10"
ACCEPT_INCOMPLETE = 1
REQUEST_MIC = 3


def oid(dotted):
    return gssapi.OID.from_int_seq(dotted)


# --- DER, as much as SPNEGO needs ---------------------------------------
def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        body = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(body)]) + body
    return bytes([tag]) + length + content


def read_element(data):
    """(tag, content, rest) of the DER element at the start of data."""
    tag, n, header = data[0], data[1], 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[2:2 + count], "big")
        header += count
    return tag, data[header:header + n], data[header + n:]


def elements(data):
    while data:
        tag, content, data = read_element(data)
        yield tag, content


def der_oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return der(0x06, body)


def neg_token_resp(state=None, mech=None, token=None, mic=None):
    fields = b""
    if state is not None:
        fields += der(0xA0, der(0x0A, bytes([state])))
    if mech is not None:
        fields += der(0xA1, der_oid(mech))
    if token is not None:
        fields += der(0xA2, der(0x04, token))
    if mic is not None:
        fields += der(0xA3, der(0x04, mic))
    return der(0xA1, der(0x30, fields))


def read_neg_token_resp(data):
    """The fields of a NegTokenResp by context tag, OCTET STRINGs opened."""
    tag, sequence, _ = read_element(data)
    assert tag == 0xA1, "not a NegTokenResp"
    _, content, _ = read_element(sequence)
    fields = {}
    for field_tag, field in elements(content):
        _, inner, _ = read_element(field)
        fields[field_tag & 0x1F] = inner
    return fields


# --- the line protocol ---------------------------------------------------
def send(complete, token):
    text = base64.b64encode(token).decode() if token else "-"
    print("complete" if complete else "continue", text, flush=True)


def receive():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    return base64.b64decode(line.strip())


def result(**values):
    print("result", " ".join(f"{k}={v}" for k, v in values.items()), flush=True)


def mutual_of(context):
    return int(bool(context.actual_flags & gssapi.RequirementFlag.mutual_authentication))


# --- the modes -----------------------------------------------------------
def target(service="svc@localhost"):
    return gssapi.Name(service, gssapi.NameType.hostbased_service)


def initiate(mech, mutual):
    # Not empty: the library would read an empty list as its defaults, which
    # ask for mutual authentication.
    flags = [gssapi.RequirementFlag.integrity]
    if mutual:
        flags.append(gssapi.RequirementFlag.mutual_authentication)
    context = gssapi.SecurityContext(name=target(), mech=oid(mech), flags=flags,
                                     usage="initiate")
    token = context.step()
    while True:
        send(context.complete, token)
        if context.complete:
            break
        token = context.step(receive())
    result(mutual=mutual_of(context))


def line_exchange(complete, token):
    """The line protocol as a transport: sends a token, and unless it was
    the last, gives back the acceptor's answer."""
    send(complete, token)
    return None if complete else receive()


def initiate_later_mechanism(exchange, service="svc@localhost"):
    """Two legs of SPNEGO: exchange(complete, token) takes each token to
    the acceptor and gives back its answer. The krb5 context and the last
    NegTokenResp's fields come back."""
    flags = [gssapi.RequirementFlag.mutual_authentication,
             gssapi.RequirementFlag.integrity]
    krb5 = gssapi.SecurityContext(name=target(service), mech=oid(KRB5),
                                  flags=flags, usage="initiate")
    mech_types = der(0x30, der_oid(NOT_TAKEN) + der_oid(KRB5))
    asked = read_neg_token_resp(exchange(False, der(0x60, der_oid(SPNEGO) +
                                         der(0xA0, der(0x30, der(0xA0, mech_types))))))
    assert asked[1] == der_oid(KRB5)[2:], "the acceptor chose another mechanism"
    answer = read_neg_token_resp(exchange(False, neg_token_resp(token=krb5.step())))
    krb5.step(answer[2])
    assert krb5.complete, "the AP-REP did not complete the krb5 context"
    krb5.verify_signature(mech_types, answer[3])
    exchange(True, neg_token_resp(mic=krb5.get_signature(mech_types)))
    return krb5, answer


def acceptor_credentials(keytab, mechs=None):
    """With `keytab`, or None for the one KRB5_KTNAME names."""
    store = {b"keytab": keytab.encode()} if keytab else None
    return gssapi.Credentials(usage="accept", mechs=mechs, store=store)


def accept(keytab):
    context = gssapi.SecurityContext(creds=acceptor_credentials(keytab),
                                     usage="accept")
    while True:
        token = context.step(receive())
        send(context.complete, token)
        if context.complete:
            break
    result(user=context.initiator_name, mech=context.mech,
           mutual=mutual_of(context))


class MicAtOnceAcceptor:
    """SPNEGO by hand over MIT's krb5: answers the first token with the
    AP-REP and its list MIC (accept-incomplete), then checks the client's
    MIC, after which it is done with nothing more to send."""

    def __init__(self, keytab=None):
        self.keytab = keytab
        self.krb5 = None
        self.mech_types = None

    def first(self, token):
        _, framed, _ = read_element(token)
        _, this_mech, rest = read_element(framed)
        assert this_mech == der_oid(SPNEGO)[2:], "not a SPNEGO first token"
        _, init, _ = read_element(rest)
        _, sequence, _ = read_element(init)
        fields = {tag & 0x1F: content for tag, content in elements(sequence)}
        self.mech_types = fields[0]  # the MechTypeList, as the MIC covers it
        _, optimistic, _ = read_element(fields[2])
        self.krb5 = gssapi.SecurityContext(
            creds=acceptor_credentials(self.keytab, [oid(KRB5)]),
            usage="accept")
        ap_rep = self.krb5.step(optimistic)
        assert self.krb5.complete, "the AP-REQ did not complete the krb5 context"
        return neg_token_resp(ACCEPT_INCOMPLETE, KRB5, ap_rep,
                              self.krb5.get_signature(self.mech_types))

    def last(self, token):
        final = read_neg_token_resp(token)
        self.krb5.verify_signature(self.mech_types, final[3])


def accept_mic_at_once(keytab):
    acceptor = MicAtOnceAcceptor(keytab)
    send(False, acceptor.first(receive()))
    acceptor.last(receive())
    send(True, None)
    krb5 = acceptor.krb5
    result(user=krb5.initiator_name, mech="spnego", mutual=mutual_of(krb5))


def main(args):
    if args[0] == "initiate" and args[1] == "later-mechanism":
        krb5, answer = initiate_later_mechanism(line_exchange)
        result(mutual=mutual_of(krb5), state=answer[0][0])
    elif args[0] == "initiate":
        initiate(KRB5 if args[1] == "krb5" else SPNEGO, "--no-mutual" not in args)
    elif args[0] == "accept" and args[2:] == ["mic-at-once"]:
        accept_mic_at_once(args[1])
    elif args[0] == "accept":
        accept(args[1])
    else:
        sys.exit("unknown mode " + " ".join(args))


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (gssapi.exceptions.GSSError, AssertionError, KeyError) as error:
        print("refused", str(error).replace("\n", " "), flush=True)
        sys.exit(1)
