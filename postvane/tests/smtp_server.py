"""A loopback SMTP server for the tests of the e-mail library, and for trying the
programs by hand.

Requires AUTH before MAIL, optionally offers STARTTLS (and then takes AUTH only
after it) or speaks TLS from the start, with a self-signed certificate made on
start. Every message is kept as <out>/message-N.eml with the envelope and an
independent decoding (Python's email package) in <out>/message-N.json; AUTH
attempts go to <out>/events.jsonl. Prints "READY <port>" once it listens on
127.0.0.1 (on --port, else on a free port). A test's server stops by itself when
the process that started it has gone or after --lifetime seconds; one run by hand
with --stay outlives its shell and stops on SIGINT or SIGTERM (or after
--lifetime seconds, unless that is 0).

By hand:
    python3 postvane/tests/smtp_server.py --out /tmp/try/mail --user vigilor \\
        --password demo-password --port 2525 --stay --lifetime 0 &
"""

import argparse
import asyncio
import json
import logging
import os
import signal
import ssl
import subprocess
import sys
import warnings
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult


def make_certificate(out):
    cert = os.path.join(out, "cert.pem")
    key = os.path.join(out, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def write_json(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(value, file, ensure_ascii=False)
    os.replace(temporary, path)


def is_tls(server):
    return server.transport is not None and server.transport.get_extra_info("ssl_object") is not None


def decode(data):
    message = BytesParser(policy=policy.default).parsebytes(data)
    decoded = {
        "header_names": [name for name in message.keys()],
        "subject": str(message["subject"]) if message["subject"] is not None else None,
        "from": [{"name": a.display_name, "address": a.addr_spec} for a in message["from"].addresses],
        "to": [{"name": a.display_name, "address": a.addr_spec} for a in message["to"].addresses],
        "message_id": str(message["message-id"]),
        "mime_version": str(message["mime-version"]),
        "content_type": message.get_content_type(),
        "charset": message.get_content_charset(),
        "transfer_encoding": str(message["content-transfer-encoding"]),
        "body": message.get_content(),
        "longest_line": max(len(line) for line in data.split(b"\r\n")),
        "bare_line_feeds": data.replace(b"\r\n", b"").count(b"\n"),
    }
    date = message["date"]
    decoded["date"] = date.datetime.timestamp() if date is not None and date.datetime is not None else None
    return decoded


class Handler:
    def __init__(self, options):
        self.options = options
        self.count = 0

    def event(self, record):
        with open(os.path.join(self.options.out, "events.jsonl"), "a", encoding="utf-8") as file:
            file.write(json.dumps(record, ensure_ascii=False) + "\n")

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        accepted = login == self.options.user and password == self.options.password
        self.event({"event": "auth", "mechanism": mechanism, "login": login, "password": password,
                    "tls": is_tls(server), "accepted": accepted})
        return AuthResult(success=accepted, handled=False, auth_data=auth_data)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.options.refuse_rcpt and self.options.refuse_rcpt in address:
            return "550 5.1.1 Mailbox unavailable"
        if self.options.defer_rcpt and self.options.defer_rcpt in address:
            return "450 4.2.1 Mailbox busy, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        # A slow server: the message is kept and answered only after the hold, as
        # a server does that checks the message before it takes it.
        if self.options.hold_data > 0:
            await asyncio.sleep(self.options.hold_data)
        while self.options.hold_until and not os.path.exists(self.options.hold_until):
            await asyncio.sleep(0.05)
        self.count += 1
        base = os.path.join(self.options.out, "message-%d" % self.count)
        with open(base + ".eml", "wb") as file:
            file.write(envelope.original_content)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": session.auth_data.login.decode("utf-8", "replace") if session.auth_data else None,
            "password": session.auth_data.password.decode("utf-8", "replace") if session.auth_data else None,
            "tls": is_tls(server),
        }
        try:
            record["decoded"] = decode(envelope.original_content)
        except Exception as error:  # the test reports what the decoder said
            record["decode_error"] = repr(error)
        write_json(base + ".json", record)
        return "250 Message accepted"


async def serve(options):
    loop = asyncio.get_running_loop()
    context = make_certificate(options.out) if options.tls != "none" else None
    handler = Handler(options)

    def factory():
        return SMTP(handler, hostname="postvane.test", authenticator=handler.authenticate,
                    auth_required=True, auth_require_tls=(options.tls == "starttls"),
                    tls_context=context if options.tls == "starttls" else None, timeout=30)

    try:
        server = await loop.create_server(factory, "127.0.0.1", options.port,
                                          ssl=context if options.tls == "implicit" else None)
    except OSError as error:
        print("smtp_server.py: cannot listen on 127.0.0.1:%d: %s" % (options.port, error.strerror),
              file=sys.stderr, flush=True)
        return 1
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    stop = asyncio.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(number, stop.set)
    # A test that crashes or is killed cannot stop the server: unless told to stay,
    # it goes as soon as its parent has gone, and in any case when its lifetime is
    # over.
    parent = os.getppid()
    deadline = loop.time() + options.lifetime if options.lifetime > 0 else None
    while not stop.is_set() and (deadline is None or loop.time() < deadline) and \
            (options.stay or os.getppid() == parent):
        try:
            await asyncio.wait_for(stop.wait(), 0.2)
        except asyncio.TimeoutError:
            pass
    server.close()
    return 0


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a port number: %r" % text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("not a port number: %r" % text)
    return port


def main():
    parser = argparse.ArgumentParser(description="A loopback SMTP server that keeps what it receives.")
    parser.add_argument("--out", required=True, help="folder for the messages, their decoding and the AUTH log")
    parser.add_argument("--user", required=True, help="the one account's user name")
    parser.add_argument("--password", required=True, help="the one account's password")
    parser.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    parser.add_argument("--port", type=port_number, default=0,
                        help="port on 127.0.0.1 to listen on; 0 (the default) takes a free one")
    parser.add_argument("--refuse-rcpt", default="",
                        help="refuse (550 at RCPT) every recipient whose address holds this text")
    parser.add_argument("--defer-rcpt", default="",
                        help="answer 450 to the RCPT of every recipient whose address holds this text")
    parser.add_argument("--hold-data", type=float, default=0,
                        help="seconds to wait after a message's data before keeping and answering it")
    parser.add_argument("--hold-until", default="",
                        help="after a message's data, wait until this file exists before keeping and answering it")
    parser.add_argument("--lifetime", type=float, default=120,
                        help="seconds until the server stops by itself; 0 for no limit")
    parser.add_argument("--stay", action="store_true",
                        help="keep running after the process that started it has gone")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    # The server's own warnings (AUTH without TLS is wanted here) are not test output.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    return asyncio.run(serve(options))


if __name__ == "__main__":
    sys.exit(main())
