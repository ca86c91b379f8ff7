#!/usr/bin/python3
"""A misbehaving SMTP server for the mail tests.

Speaks just enough SMTP to carry one conversation per connection and
misbehaves the way the options say: offers STARTTLS and then refuses it,
answers AUTH with multi-line 334 replies, waits before every reply, or
closes the connection in the middle of the message, echoes what the
client answered during AUTH in its replies (as a hostile server could),
refuses at a chosen step with its own reply, stalls after the message or
leaves 8BITMIME out of its EHLO reply, adds lines of its choice (control
characters and raw bytes, written "\\xHH" in a reply) or more lines than a
client takes to its EHLO reply. Everything a client
sends is appended to "transcript" in the output folder, so a test can see
what crossed the wire; every accepted message is saved as N.eml. Prints
"READY <port>" once it listens on 127.0.0.1 and ends when its standard
input closes.
"""
import argparse
import asyncio
import base64
import hmac
import os
import re
import secrets
import sys


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--starttls", choices=("none", "refuse"), default="none",
                   help="refuse: STARTTLS is offered and then answered with 454")
    p.add_argument("--auth", default="", help="mechanisms offered, blank separated")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--multiline-334", action="store_true",
                   help="every challenge comes as 334- lines before the final 334 line")
    p.add_argument("--delay", type=float, default=0.0, help="seconds before every reply")
    p.add_argument("--no-ehlo", action="store_true", help="EHLO is answered with 502, HELO works")
    p.add_argument("--drop-in-data", action="store_true",
                   help="close the connection once the message has begun")
    p.add_argument("--echo-auth", action="store_true",
                   help="every AUTH reply repeats what the client sent during the login")
    p.add_argument("--refuse", action="append", default=[],
                   help="STEP=REPLY: greeting, ehlo, auth, mail, rcpt, data or eod (after the message) "
                        "answered with REPLY; rcpt:ADDRESS refuses that recipient only")
    p.add_argument("--eod-delay", type=float, default=0.0,
                   help="seconds before the reply to the end of the message")
    p.add_argument("--no-8bitmime", action="store_true", help="8BITMIME is not offered")
    p.add_argument("--ehlo-line", action="append", default=[],
                   help="a line added to the EHLO reply (after 250-)")
    p.add_argument("--ehlo-fill", type=int, default=0,
                   help="so many lines of 64 bytes added to the EHLO reply")
    args = p.parse_args()
    args.refusals = dict(r.split("=", 1) for r in args.refuse)
    return args


def unescape(line):
    """A reply line as bytes; "\\xHH" stands for the byte HH."""
    data = line.encode("utf-8", "surrogateescape")
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), data)


class Session:
    def __init__(self, args, reader, writer, count):
        self.args = args
        self.reader = reader
        self.writer = writer
        self.count = count
        self.transcript = open(os.path.join(args.out, "transcript"), "ab")

    async def reply(self, *lines):
        if self.args.delay:
            await asyncio.sleep(self.args.delay)
        self.writer.write(b"".join(unescape(l) + b"\r\n" for l in lines))
        await self.writer.drain()

    async def readline(self):
        line = await self.reader.readline()
        self.transcript.write(line)
        self.transcript.flush()
        return line

    sent_in_auth = []

    @staticmethod
    def address(line):
        text = line.decode("utf-8", "replace")
        return text[text.find("<") + 1:text.rfind(">")] if "<" in text else ""

    def echo(self):
        return (" " + " ".join(self.sent_in_auth)) if self.args.echo_auth else ""

    async def challenge(self, text):
        data = base64.b64encode(text).decode("ascii")
        if self.args.multiline_334:
            await self.reply("334-" + base64.b64encode(b"more to come").decode("ascii"), "334 " + data)
        else:
            await self.reply("334 " + data)
        line = await self.readline()
        self.sent_in_auth.append(line.strip().decode("ascii", "replace"))
        return line.strip()

    def decode(self, data):
        try:
            return base64.b64decode(data, validate=True)
        except Exception:
            return None

    async def auth(self, words):
        mech = words[1].upper() if len(words) > 1 else ""
        self.sent_in_auth = words[2:]
        offered = self.args.auth.upper().split()
        user = self.args.user.encode("utf-8")
        password = self.args.password.encode("utf-8")
        ok = False
        if "auth" in self.args.refusals:
            await self.reply(self.args.refusals["auth"])
            return
        if mech not in offered:
            await self.reply("504 5.5.4 Unrecognized authentication type")
            return
        if mech == "PLAIN":
            blob = self.decode(words[2]) if len(words) > 2 else self.decode(await self.challenge(b""))
            ok = blob is not None and blob.split(b"\0")[1:] == [user, password]
        elif mech == "LOGIN":
            u = self.decode(await self.challenge(b"Username:"))
            p = self.decode(await self.challenge(b"Password:"))
            ok = u == user and p == password
        elif mech == "CRAM-MD5":
            nonce = ("<%s@test.local>" % secrets.token_hex(8)).encode("ascii")
            answer = self.decode(await self.challenge(nonce)) or b""
            name, _, digest = answer.partition(b" ")
            expected = hmac.new(password, nonce, "md5").hexdigest().encode("ascii")
            ok = name == user and hmac.compare_digest(digest, expected)
        if ok:
            await self.reply("235 2.7.0 Authentication successful" + self.echo())
        elif self.args.echo_auth:
            await self.reply("535-5.7.8 Authentication failed for" + self.echo(),
                             "535 5.7.8 Authentication failed" + self.echo())
        else:
            await self.reply("535 5.7.8 Authentication failed")

    async def data(self):
        if self.args.drop_in_data:
            await self.reply("354 End data with <CR><LF>.<CR><LF>")
            await self.readline()
            self.writer.close()
            return False
        if "data" in self.args.refusals:
            await self.reply(self.args.refusals["data"])
            return True
        await self.reply("354 End data with <CR><LF>.<CR><LF>")
        raw = b""
        while True:
            line = await self.readline()
            if not line:
                return False
            if line == b".\r\n":
                break
            raw += line[1:] if line.startswith(b".") else line
        if self.args.eod_delay:
            await asyncio.sleep(self.args.eod_delay)
        if "eod" in self.args.refusals:
            await self.reply(self.args.refusals["eod"])
            return True
        self.count[0] += 1
        with open(os.path.join(self.args.out, "%d.eml" % self.count[0]), "wb") as f:
            f.write(raw)
        await self.reply("250 Message accepted")
        return True

    async def run(self):
        if "greeting" in self.args.refusals:
            await self.reply(self.args.refusals["greeting"])
        else:
            await self.reply("220 test.local ESMTP")
        refusals = self.args.refusals
        while True:
            line = await self.readline()
            if not line:
                return
            words = line.decode("utf-8", "replace").strip().split()
            verb = words[0].upper() if words else ""
            if verb == "EHLO" and self.args.no_ehlo:
                await self.reply("502 5.5.2 Command not recognized")
            elif verb == "EHLO" and "ehlo" in refusals:
                await self.reply(refusals["ehlo"])
            elif verb == "MAIL" and "mail" in refusals:
                await self.reply(refusals["mail"])
            elif verb == "RCPT" and ("rcpt" in refusals or "rcpt:" + self.address(line) in refusals):
                await self.reply(refusals.get("rcpt:" + self.address(line), refusals.get("rcpt")))
            elif verb == "EHLO":
                lines = ["250-test.local"]
                if self.args.starttls == "refuse":
                    lines.append("250-STARTTLS")
                if self.args.auth:
                    lines.append("250-AUTH " + self.args.auth)
                if not self.args.no_8bitmime:
                    lines.append("250-8BITMIME")
                lines.extend("250-" + l for l in self.args.ehlo_line)
                lines.extend("250-X%05d" % i + "x" * 58 for i in range(self.args.ehlo_fill))
                lines.append("250 SIZE 10000000")
                await self.reply(*lines)
            elif verb == "HELO":
                await self.reply("250 test.local")
            elif verb == "STARTTLS":
                await self.reply("454 4.7.0 TLS not available due to temporary reason")
            elif verb == "AUTH":
                await self.auth(words)
            elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                await self.reply("250 OK")
            elif verb == "DATA":
                if not await self.data():
                    return
            elif verb == "QUIT":
                await self.reply("221 Bye")
                return
            else:
                await self.reply("502 5.5.2 Command not recognized")


async def main():
    args = parse_args()
    loop = asyncio.get_running_loop()
    count = [0]

    async def serve(reader, writer):
        with open(os.path.join(args.out, "connections"), "a") as f:
            f.write("connection\n")
        session = Session(args, reader, writer, count)
        try:
            await session.run()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            session.transcript.close()
            writer.close()

    server = await asyncio.start_server(serve, host="127.0.0.1", port=0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)

    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096) and not stdin_closed.done():
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
