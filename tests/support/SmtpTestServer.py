#!/usr/bin/python3
"""A local SMTP server for the mail tests.

Listens on 127.0.0.1 at a free port and prints "READY <port>" once it
accepts connections. Every message it accepts is saved in the output folder
as N.eml (the bytes received) and N.json (the envelope and the message as
Python's mail parser reads it), both complete before the server answers the
DATA command. Every connection adds a line to "connections". The server ends
when its standard input closes, so it never outlives the test that started it.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hmac
import json
import os
import secrets
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

MECHANISMS = ("LOGIN", "PLAIN", "CRAM-MD5")


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=("plain", "starttls", "implicit"), default="plain")
    p.add_argument("--cert", help="server certificate (PEM)")
    p.add_argument("--key", help="server key (PEM)")
    p.add_argument("--client-ca", help="require a client certificate issued by this CA")
    p.add_argument("--auth", choices=MECHANISMS, help="the one mechanism offered")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--refuse", action="append", default=[], help="a recipient to refuse")
    p.add_argument("--out", required=True, help="folder for the received messages")
    return p.parse_args()


def write_atomically(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def describe(raw):
    """The message as a mail program reads it."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    raw_msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    headers = {}
    for name, value in msg.items():
        headers.setdefault(name.lower(), []).append(str(value))
    raw_headers = {}
    for name, value in raw_msg.items():
        raw_headers.setdefault(name.lower(), []).append(value)
    parts = []
    for part in msg.walk():
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_param("charset"),
            "cte": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "multipart": part.is_multipart(),
        }
        if not part.is_multipart():
            payload = part.get_payload(decode=True) or b""
            entry["payload"] = base64.b64encode(payload).decode("ascii")
        parts.append(entry)
    return {"headers": headers, "raw_headers": raw_headers, "parts": parts}


class Handler:
    def __init__(self, args):
        self.args = args
        self.refuse = {a.lower() for a in args.refuse}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content or envelope.content
        if isinstance(raw, str):
            raw = raw.encode("utf-8", "surrogateescape")
        summary = describe(raw)
        login = session.auth_data.login if isinstance(session.auth_data, LoginPassword) else session.auth_data
        summary.update({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login.decode("utf-8", "replace") if isinstance(login, bytes) else login,
            "helo": session.host_name,
            "tls": server.transport.get_extra_info("sslcontext") is not None,
        })
        base = os.path.join(self.args.out, str(self.count))
        write_atomically(base + ".eml", raw)
        write_atomically(base + ".json", json.dumps(summary, indent=1).encode("utf-8"))
        return "250 Message accepted"

    async def auth_CRAM__MD5(self, server, args):
        # aiosmtpd has LOGIN and PLAIN built in; CRAM-MD5 as RFC 2195 says.
        challenge = ("<%s@test.local>" % secrets.token_hex(8)).encode("ascii")
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.partition(b" ")
        expected = hmac.new(self.args.password.encode("utf-8"), challenge, "md5").hexdigest()
        ok = user.decode("utf-8", "replace") == self.args.user and hmac.compare_digest(
            digest.decode("ascii", "replace"), expected)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))


def authenticator(args):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == args.user
              and auth_data.password.decode("utf-8", "replace") == args.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return check


def tls_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(args.client_ca)
    return ctx


async def main():
    args = parse_args()
    loop = asyncio.get_running_loop()
    handler = Handler(args)
    excluded = [m for m in MECHANISMS if m != args.auth]
    ctx = tls_context(args) if args.mode != "plain" else None
    connections = os.path.join(args.out, "connections")

    def factory():
        with open(connections, "a") as f:
            f.write("connection\n")
        return SMTP(handler, hostname="test.local", tls_context=ctx if args.mode == "starttls" else None,
                    auth_require_tls=False, auth_exclude_mechanism=excluded,
                    authenticator=authenticator(args), loop=loop)

    server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                      ssl=ctx if args.mode == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)

    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096) and not stdin_closed.done():
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
