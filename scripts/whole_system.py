#!/usr/bin/env python3
"""Runs the whole alarm system once on a virtual display and says what happened.

A sample document whose e-mail-and-SMS alarm is due, a loopback SMTP server, the
stand-in SMS web service (reached as Textwire's web proxy, since Textwire's service
address is fixed when it is built) and Vigilor itself, under Xvfb with trayer as the
notification area, in a temporary home. Everything binds 127.0.0.1 and lives in a
temporary folder.

  whole_system.py --bin BUILD/bin [--keep FOLDER] [--check]

Without --check it shows the popup (with a screenshot), the mail, the SMS alarm and
the quit message. With --check it also clicks the tray icon, sends a save as the
add-in does, starts Vigilor a second time, adds a document with more due e-mail
alarms than popups (every mail arrives once), ends Vigilor with SIGTERM right after
adding a document (which must be in the settings), last ends the X server right after
adding another (which must be in the settings too) and checks every step; a failed
step ends it with status 1. Status 77: Xvfb cannot start here, nothing was tried.
"""

import argparse
import ctypes
import ctypes.util
import glob
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import re
import threading
import time
import zipfile

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SMTP_USER = "vigilor"
SMTP_PASSWORD = "demo-password"
MAIL_FROM = "vigilor@example.org"
# The document's e-mail-and-SMS alarm: the fourth of its task, with one manual
# subscriber who has a phone number and an address.
DUE_ALARM = "Alarm 4 of Task 1.1"
DUE_RECIPIENT = "manual4@example.org"
DUE_PHONE = "+155501003"
DUE_SUBJECT = "Reminder: Task 1.1"
# Due as well, but ignored in the settings: it must neither pop up nor be forgotten.
IGNORED_ALARM = "Alarm 1 of Task 1.1"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def say(text):
    print(text, flush=True)


def wait_until(what, probe, seconds=30.0):
    """The probe's first true answer; every step here waits for a peer to get ready."""
    deadline = time.monotonic() + seconds
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise Failure("timed out after %g s waiting for %s" % (seconds, what))
        time.sleep(0.1)


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


ARCHIVE_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<!DOCTYPE boost_serialization>\n'
                '<boost_serialization signature="serialization::archive" version="17">\n')


def alarms_settings(document, ignored):
    return ARCHIVE_HEAD + """<files class_id="0" tracking_level="0" version="0">
	<count>1</count>
	<item_version>0</item_version>
	<item class_id="1" tracking_level="0" version="0">
		<path>%s</path>
	</item>
</files>
<settings class_id="2" tracking_level="0" version="0">
	<days_before>0</days_before>
	<days_after>1</days_after>
	<show_alarm_seconds>0</show_alarm_seconds>
	<hot_key class_id="3" tracking_level="0" version="0">
		<first>-1</first>
		<second>-1</second>
	</hot_key>
	<transparency>0</transparency>
	<show_ignored_alarms>0</show_ignored_alarms>
	<delete_old_alarms>0</delete_old_alarms>
	<play_alarm_sound>0</play_alarm_sound>
</settings>
<ignored_alarms class_id="4" tracking_level="0" version="0">
	<count>1</count>
	<item_version>0</item_version>
	<item class_id="5" tracking_level="0" version="0">
		<file_name>%s</file_name>
		<task_id>%s</task_id>
		<alarm_id>%s</alarm_id>
		<proj_id>%s</proj_id>
	</item>
</ignored_alarms>
</boost_serialization>
""" % ((xml_text(document), xml_text(document)) + ignored)


def email_settings(port):
    return ARCHIVE_HEAD + """<email_settings_section class_id="0" tracking_level="0" version="1">
	<mail_from>%s</mail_from>
	<smtp_server>127.0.0.1</smtp_server>
	<port>%d</port>
	<display_name>Vigilor demo</display_name>
	<user_name>%s</user_name>
	<password>%s</password>
	<via_vigilor>1</via_vigilor>
</email_settings_section>
</boost_serialization>
""" % (MAIL_FROM, port, SMTP_USER, SMTP_PASSWORD)


def proxy_settings(port):
    return ARCHIVE_HEAD + """<proxy_settings class_id="0" tracking_level="0" version="0">
	<host>127.0.0.1</host>
	<port>%d</port>
	<user></user>
	<password></password>
	<use_proxy>1</use_proxy>
</proxy_settings>
</boost_serialization>
""" % port


class LineReader:
    """Collects a child's output lines on a thread of its own."""

    def __init__(self, stream, log_path):
        self.lines = []
        self._lock = threading.Lock()
        self._log = open(log_path, "w", encoding="utf-8")
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for line in iter(stream.readline, ""):
            with self._lock:
                self.lines.append(line.rstrip("\n"))
            self._log.write(line)
            self._log.flush()

    def snapshot(self):
        with self._lock:
            return list(self.lines)


class XClient:
    """The one X call the tools lack: asking a window to close, as a window manager's
    close button does (there is no window manager here)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open display %s" % display)

    def close_window(self, window):
        protocols = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = XClient.Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = delete
        event.client.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)


class WholeSystem:
    def __init__(self, bin_folder, folder, check):
        self.bin = os.path.abspath(bin_folder)
        self.folder = folder
        self.check = check
        self.children = []
        self.home = os.path.join(folder, "home")
        self.config = os.path.join(self.home, ".config")
        self.settings = os.path.join(self.config, "Corvanti", "CorvantiPellora")
        self.runtime = os.path.join(folder, "runtime")
        self.mail = os.path.join(folder, "mail")
        self.logs = os.path.join(folder, "logs")
        self.document = os.path.join(folder, "plans", "Launch plan.plr")
        for path in (self.settings, self.runtime, self.mail, self.logs, os.path.dirname(self.document),
                     os.path.join(folder, "temp"), os.path.join(folder, "registry")):
            os.makedirs(path, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL")}
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "CORVANTI_RUNTIME_DIR": self.runtime,
            "CORVANTI_TEMP_DIR": os.path.join(folder, "temp"),
            "CORVANTI_REGISTRY_HKCU": os.path.join(folder, "registry"),
            "CORVANTI_REGISTRY_HKLM": os.path.join(folder, "registry"),
            "CORVANTI_REGISTRY_HKCR": os.path.join(folder, "registry"),
            "LANG": os.environ.get("LANG") or "C.UTF-8",
        })
        self.x = None
        self.vigilor = None

    # Children ---------------------------------------------------------------------

    def spawn(self, name, arguments, **options):
        log = open(os.path.join(self.logs, name + ".err"), "w")
        child = subprocess.Popen(arguments, env=self.env, stderr=log, **options)
        self.children.append(child)
        return child

    def stop_all(self):
        if self.x:
            self.x.close()
            self.x = None
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()

    def tool(self, name):
        path = os.path.join(self.bin, name)
        if not os.access(path, os.X_OK):
            raise Failure("%s is not built (looked in %s)" % (name, self.bin))
        return path

    def run_tool(self, name, *arguments, check=True):
        result = subprocess.run([self.tool(name)] + list(arguments), env=self.env, capture_output=True, text=True,
                                timeout=60)
        if check and result.returncode != 0:
            raise Failure("%s %s failed (%d): %s" % (name, " ".join(arguments), result.returncode,
                                                     result.stderr.strip()))
        return result

    # The desktop ------------------------------------------------------------------

    def start_display(self):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is not installed")
        read_end, write_end = os.pipe()
        server = self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            server.poll()
            reason = open(os.path.join(self.logs, "xvfb.err")).read().strip().splitlines()
            raise Skip("Xvfb cannot start: %s" % (reason[-1] if reason else "no display number"))
        self.display_server = server
        self.env["DISPLAY"] = ":" + number.strip().decode()
        self.x = XClient(self.env["DISPLAY"])
        for program in ("trayer", "xdotool", "import"):
            if shutil.which(program) is None:
                raise Failure("%s is not installed (scripts/packages.txt lists it)" % program)
        self.spawn("trayer", ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                              "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
                              "--transparent", "false", "--tint", "0xffffff"])
        self.tray_window = wait_until("trayer's panel", lambda: self.windows("--class", "trayer"))[0]

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=self.env, capture_output=True, text=True,
                              timeout=30)

    def windows(self, *criteria):
        result = self.xdotool("search", "--onlyvisible", *criteria)
        return [int(line) for line in result.stdout.split()] if result.returncode == 0 else []

    def vigilor_windows(self):
        return set(self.windows("--all", "--pid", str(self.vigilor.pid), "--name", ""))

    def named_vigilor(self):
        return set(self.windows("--all", "--pid", str(self.vigilor.pid), "--name", "^Vigilor$"))

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", str(window)).stdout.splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def screenshot(self, window, name):
        """The path of a screenshot of window and its number of colours; 0 colours when
        the window could not be taken (not mapped yet, say)."""
        path = os.path.join(self.folder, name)
        taken = subprocess.run(["import", "-window", str(window), path], env=self.env, timeout=30,
                               capture_output=True)
        if taken.returncode != 0:
            return path, 0
        colours = subprocess.run(["identify", "-format", "%k", path], env=self.env, capture_output=True,
                                 text=True, timeout=30).stdout.strip()
        return path, int(colours) if colours.isdigit() else 0

    # The peers --------------------------------------------------------------------

    def start_smtp(self):
        server = self.spawn("smtp", ["/usr/bin/python3", os.path.join(SOURCE, "postvane", "tests", "smtp_server.py"),
                                     "--out", self.mail, "--user", SMTP_USER, "--password", SMTP_PASSWORD,
                                     "--lifetime", "600"], stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline().split()
        if len(line) != 2 or line[0] != "READY":
            raise Failure("the SMTP server did not start (see %s)" % os.path.join(self.logs, "smtp.err"))
        self.smtp_port = int(line[1])

    def start_sms_service(self):
        service = self.spawn("sms-service", [self.tool("cp-sms-service"), "--port", "0", "--time-limit", "600",
                                             "--dump"], stdout=subprocess.PIPE, text=True)
        self.sms_port = int(service.stdout.readline().strip() or "0")
        if self.sms_port <= 0:
            raise Failure("the SMS service did not start")
        self.sms_output = LineReader(service.stdout, os.path.join(self.logs, "sms-service.out"))

    def held_sms_alarms(self):
        """The alarms of the service's last dump."""
        lines = self.sms_output.snapshot()
        if "end" not in lines:
            return []
        last_end = len(lines) - 1 - lines[::-1].index("end")
        start = last_end
        while start > 0 and lines[start - 1].startswith("alarm\t"):
            start -= 1
        return [line.split("\t") for line in lines[start:last_end]]

    def write_document(self, alarms, offsets, seed, path=None):
        self.run_tool("cp-sample-document", "--projects", "1", "--tasks", "1", "--subtasks", "0", "--depth", "0",
                      "--alarms", str(alarms), "--offsets", offsets, "--seed", str(seed), "--no-attachments",
                      path or self.document)

    def alarm_identity(self, name):
        """The task, alarm and project ids of the document's alarm called name, read
        from the document itself: the one task's notes entry and project entry."""
        with zipfile.ZipFile(self.document) as archive:
            names = archive.namelist()
            project_entry = next(entry for entry in names if re.fullmatch(r"\{[0-9A-F-]+\}\.xml", entry))
            task = next(entry for entry in names if entry.startswith("notes/"))[len("notes/"):]
            text = archive.read(project_entry).decode("utf-16-le")
        found = re.search(r"<guid>(\{[0-9A-F-]+\})</guid>(?:(?!<guid>).)*?<name>%s</name>" % re.escape(name), text,
                          re.DOTALL)
        if not found:
            raise Failure("no alarm %r in the sample document" % name)
        return (task, found.group(1), project_entry[:-len(".xml")])

    def write_settings(self):
        self.ignored = self.alarm_identity(IGNORED_ALARM)
        files = {
            "alarms_settings.xml": alarms_settings(self.document, self.ignored),
            "email_settings.xml": email_settings(self.smtp_port),
            "proxy_settings.xml": proxy_settings(self.sms_port),
        }
        for name, text in files.items():
            path = os.path.join(self.settings, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(path, 0o600)

    def start_vigilor(self):
        self.vigilor = self.spawn("vigilor", [self.tool("vigilor")])

    def mails(self):
        found = []
        for path in sorted(glob.glob(os.path.join(self.mail, "message-*.json"))):
            with open(path, encoding="utf-8") as file:
                found.append(json.load(file))
        return found

    # The run ----------------------------------------------------------------------

    def expect(self, condition, text):
        if not condition:
            raise Failure(text)

    def run(self):
        self.start_display()
        self.start_smtp()
        self.start_sms_service()
        # Alarms 2 and 3 are far ahead; the fourth, to be mailed and texted, fell due a
        # minute ago, and so did the first, which the settings ignore.
        self.write_document(4, "-1,600,600,-1", 1)
        self.write_settings()
        say("Desktop %s with trayer; SMTP server on 127.0.0.1:%d; SMS service on 127.0.0.1:%d (as Textwire's proxy)"
            % (self.env["DISPLAY"], self.smtp_port, self.sms_port))
        say("Document %s: \"%s\" (e-mail and SMS) is due" % (self.document, DUE_ALARM))

        self.start_vigilor()
        popups = wait_until("the popup", self.named_vigilor)
        self.expect(len(popups) == 1, "expected one popup window (the ignored alarm has none), found %d" % len(popups))
        popup = next(iter(popups))
        # A window just mapped may not be drawn yet: blank until its first paint.
        try:
            screenshot, _ = wait_until("a screenshot of the popup that is not blank",
                                       lambda: (lambda shot: shot if shot[1] > 1 else None)(
                                           self.screenshot(popup, "popup.png")), seconds=15)
        except Failure as failure:
            raise Failure("%s (%s)" % (failure, os.path.join(self.folder, "popup.png")))
        desktop, _ = self.screenshot("root", "desktop.png")
        say("The popup appeared: screenshot %s (the whole screen: %s)" % (screenshot, desktop))

        mail = wait_until("the alarm e-mail", self.mails)[0]
        decoded = mail.get("decoded", {})
        say("Mail arrived: from %s to %s, subject \"%s\"" % (mail["mail_from"], ", ".join(mail["rcpt_tos"]),
                                                            decoded.get("subject")))
        self.expect(mail["rcpt_tos"] == [DUE_RECIPIENT], "mailed to %s, not only %s" % (mail["rcpt_tos"], DUE_RECIPIENT))
        self.expect(decoded.get("subject") == DUE_SUBJECT, "subject %r" % decoded.get("subject"))
        self.expect(mail["mail_from"] == MAIL_FROM, "sent from %r" % mail["mail_from"])

        def due_sms():
            return [alarm for alarm in self.held_sms_alarms() if len(alarm) > 4 and alarm[3] == DUE_PHONE
                    and alarm[4].startswith(DUE_ALARM + " - ")]
        sms = wait_until("the SMS alarm at the service", due_sms)[0]
        say("The SMS service holds: alarm %s for %s: \"%s\"" % (sms[1], sms[3], sms[4]))

        if self.check:
            self.check_tray(popups)
            self.check_saved_document()
            self.check_second_start()
            self.check_mail_beyond_the_popups()
            self.check_terminate_signal()
        self.quit()
        if self.check:
            self.check_end_of_display()

    def main_window(self, popups):
        candidates = self.named_vigilor() - set(popups)
        return next(iter(candidates)) if candidates else None

    def check_tray(self, popups):
        self.expect(self.main_window(popups) is None, "the main window shows at start-up; it belongs in the tray")
        tray = self.geometry(self.tray_window)
        self.expect(tray.get("WIDTH", 0) > 1, "trayer shows no icon")
        x = tray["X"] + tray["WIDTH"] // 2
        y = tray["Y"] + tray["HEIGHT"] // 2
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "--repeat", "2", "--delay", "60", "1")
        window = wait_until("the main window after a double click on the tray icon",
                            lambda: self.main_window(popups))
        say("Tray icon: a double click showed the main window")
        self.x.close_window(window)
        wait_until("the main window to hide behind the tray on close", lambda: self.main_window(popups) is None)

        before = self.vigilor_windows()
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "3")
        wait_until("the tray menu after a right click", lambda: self.vigilor_windows() - before)
        self.xdotool("key", "Escape")
        wait_until("the tray menu to close", lambda: not (self.vigilor_windows() - before))
        say("Tray icon: a right click opened the tray menu")

    def check_saved_document(self):
        # The host saves the document with a second due alarm; the add-in tells
        # Vigilor as it does after every save.
        self.write_document(8, "-1,600,600,-1,600,600,600,-2", 1)
        answer = self.run_tool("cp-send-message", "--document-event", "3", self.document).stdout.strip()
        self.expect(answer == "answer 1", "the save was answered %r" % answer)
        self.popups = wait_until("a second popup after the save", lambda: len(self.named_vigilor()) >= 2 and
                                 self.named_vigilor())
        self.expect(len(self.popups) == 2, "%d popups after the save, not 2" % len(self.popups))
        say("A save sent as the add-in sends it was read: %d popups now" % len(self.popups))

    def settings_file_identity(self):
        """Changes whenever the settings file is replaced, as every save replaces it."""
        state = os.stat(os.path.join(self.settings, "alarms_settings.xml"))
        return (state.st_ino, state.st_mtime_ns)

    def check_second_start(self):
        self.expect(self.main_window(self.popups) is None, "the main window is not hidden before the second start")
        before = self.settings_file_identity()
        second = subprocess.run([self.tool("vigilor")], env=self.env, capture_output=True, text=True, timeout=60)
        self.expect(second.returncode == 0, "the second start ended with %d: %s" % (second.returncode,
                                                                                   second.stderr.strip()))
        wait_until("the first program's main window after a second start", lambda: self.main_window(self.popups))
        self.expect(self.vigilor.poll() is None, "the first program ended at the second start")
        self.expect(self.settings_file_identity() == before, "the second start wrote alarms_settings.xml")
        say("A second start showed the first one's main window and ended")

    def saved_settings(self):
        try:
            with open(os.path.join(self.settings, "alarms_settings.xml"), encoding="utf-8") as file:
                return file.read()
        except OSError:
            return ""

    def check_mail_beyond_the_popups(self):
        # 48 alarms due together, half of them mailed: far more than the popups that
        # can be made (at most 11 visible). Every mail arrives, and only once.
        document = os.path.join(self.folder, "plans", "Due together.cpd")
        self.write_document(48, "-1", 2, document)
        before = len(self.mails())
        answer = self.run_tool("cp-send-message", "--document-event", "3", document).stdout.strip()
        self.expect(answer == "answer 1", "the new document was answered %r" % answer)
        mailed = 24
        wait_until("%d mails of the alarms due together" % mailed, lambda: len(self.mails()) >= before + mailed)
        # The list changed: it is on disk soon, without an exit.
        wait_until("the new document in alarms_settings.xml without an exit",
                   lambda: "<path>%s</path>" % xml_text(document) in self.saved_settings(), seconds=15)
        # Another refresh (a save of the same document) mails nothing again.
        answer = self.run_tool("cp-send-message", "--document-event", "3", document).stdout.strip()
        self.expect(answer == "answer 1", "the second save was answered %r" % answer)
        time.sleep(3)
        arrived = len(self.mails()) - before
        self.expect(arrived == mailed, "%d mails for %d due e-mail alarms" % (arrived, mailed))
        popups = len(self.named_vigilor())
        self.expect(popups < mailed, "%d popups: the step needs fewer popups than mails" % popups)
        say("%d e-mail alarms fell due together: %d popups, every mail arrived once" % (mailed, popups))

    def check_terminate_signal(self):
        # A document added just before SIGTERM (as a log-out sends it) is written.
        document = os.path.join(self.folder, "plans", "Added before the signal.cpd")
        self.write_document(2, "600", 3, document)
        answer = self.run_tool("cp-send-message", "--document-event", "3", document).stdout.strip()
        self.expect(answer == "answer 1", "the added document was answered %r" % answer)
        self.vigilor.terminate()
        try:
            code = self.vigilor.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("Vigilor did not end after SIGTERM")
        self.expect(code == 0, "Vigilor ended with %d after SIGTERM" % code)
        self.expect("<path>%s</path>" % xml_text(document) in self.saved_settings(),
                    "the document added before SIGTERM is not in alarms_settings.xml")
        say("SIGTERM ended Vigilor as the quit message does; alarms_settings.xml keeps the document just added")
        self.start_vigilor()
        wait_until("the popups after a new start", self.named_vigilor)

    def check_end_of_display(self):
        # The desktop ends its session by ending the X server, right after a save: the
        # program ends as SIGTERM ends it, the document just added is in the settings
        # and the hidden window is gone. The last step: the display does not come back.
        document = os.path.join(self.folder, "plans", "Added before the display ended.cpd")
        self.write_document(2, "600", 4, document)
        self.start_vigilor()
        wait_until("the popups after a new start", self.named_vigilor)
        answer = self.run_tool("cp-send-message", "--document-event", "3", document).stdout.strip()
        self.expect(answer == "answer 1", "the document added before the display ended was answered %r" % answer)
        # This script's own connection would end it with the display.
        self.x.close()
        self.x = None
        self.display_server.kill()
        try:
            code = self.vigilor.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("Vigilor did not end when the X server ended")
        self.expect(code == 1, "Vigilor ended with %d when the X server ended, not as Qt ends it (1)" % code)
        self.expect("<path>%s</path>" % xml_text(document) in self.saved_settings(),
                    "the document added before the X server ended is not in alarms_settings.xml")
        left = [name for name in os.listdir(self.runtime)
                if name.startswith("{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}")]
        self.expect(not left, "the hidden window was left behind: %s" % ", ".join(left))
        say("The X server ended: Vigilor wrote alarms_settings.xml with the document just added and took its "
            "hidden window away")

    def quit(self):
        before = self.settings_file_identity()
        answer = self.run_tool("cp-send-message", "--quit").stdout.strip()
        try:
            code = self.vigilor.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("Vigilor did not end after the quit message")
        self.expect(code == 0, "Vigilor ended with %d" % code)
        self.expect(self.settings_file_identity() != before, "alarms_settings.xml was not written at exit")
        with open(os.path.join(self.settings, "alarms_settings.xml"), encoding="utf-8") as file:
            saved = file.read()
        self.expect("<path>%s</path>" % xml_text(self.document) in saved, "the document is gone from the settings")
        self.expect(all(part in saved for part in self.ignored), "the ignored alarm is gone from the settings")
        self.expect("<show_alarm_seconds>0</show_alarm_seconds>" in saved, "the settings changed")
        say("MsgQuit (%s) ended Vigilor; alarms_settings.xml keeps the document and the ignored alarm" % answer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--keep", help="a folder to keep everything in (a temporary one otherwise)")
    parser.add_argument("--check", action="store_true", help="check every step, as the end-to-end test does")
    options = parser.parse_args()

    folder = options.keep or tempfile.mkdtemp(prefix="vigilor-run-")
    os.makedirs(folder, exist_ok=True)
    system = WholeSystem(options.bin, folder, options.check)
    status = 0
    try:
        system.run()
        say("Everything worked." + (" Files and logs: %s" % folder if options.keep else ""))
    except Skip as reason:
        say("SKIPPED: %s" % reason)
        status = SKIPPED
    except Failure as failure:
        say("FAILED: %s (logs in %s)" % (failure, system.logs))
        for log in sorted(glob.glob(os.path.join(system.logs, "*"))):
            text = open(log, errors="replace").read().strip()
            if text:
                say("--- %s\n%s" % (os.path.basename(log), text[-3000:]))
        status = 1
    finally:
        system.stop_all()
    if options.check and status == 0 and not options.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
