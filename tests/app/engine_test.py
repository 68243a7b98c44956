#!/usr/bin/env python3
"""The real program's browser engine, end to end against the demo service.

Whatever engine switches the starting command sets (none at all, GL off without a Qt Quick
backend, the full set scripts once had to export), the download button saves the playing video,
the program runs on and a close ends it with code 0; an engine that cannot start leaves the
program running with one line on stderr. Then the program is closed soon after its first
download click, again and again, on a machine loaded by busy processes: it never crashes.
"""

import json
import os
import sys
import time

import e2e_test as e2e

SWITCHES = ["QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QTWEBENGINE_CHROMIUM_FLAGS",
            "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINEPROCESS_PATH"]

# name, switches set (all others cleared), whether the engine starts
ENVIRONMENTS = [
    ("no switches", {}, True),
    ("GL off, no Qt Quick backend", {"QT_XCB_GL_INTEGRATION": "none"}, True),
    ("the full set", {"QT_XCB_GL_INTEGRATION": "none", "QT_QUICK_BACKEND": "software",
                      "QTWEBENGINE_CHROMIUM_FLAGS": "--no-sandbox --disable-gpu"}, True),
    ("helper missing", {"QTWEBENGINEPROCESS_PATH": "/nonexistent/QtWebEngineProcess"}, False),
]

CLOSE_DELAYS = [0, 0.1, 0.3]
LOOP_RUNS = 21


def own_lines(path):
    """The program's own lines on stderr (the engine and the libraries add theirs)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.strip() for line in f if line.startswith("quavimo: ")]


def running(program, what):
    """A wait's condition that fails at once when the program has ended."""
    def check():
        if program.proc.poll() is not None:
            e2e.fail("the program ended with code %d waiting for %s"
                     % (program.proc.returncode, what))
    return check


def start_and_download(args, service, folder, changes, stderr):
    """Starts the program on the feed's first video and presses the download button."""
    service.call("/__feed", "POST", {})
    service.call("/__log", "DELETE")
    program = e2e.Program(args, service, folder, changes, stderr)
    e2e.wait_for(lambda: len(e2e.runs_done(service)) >= 1, e2e.MUST_COME, "the first run")
    program.click(e2e.DOWNLOAD_BUTTON)
    return program


def check_environment(args, service, state, catalogue, case):
    name, switches, starts = case
    changes = {switch: None for switch in SWITCHES}
    changes.update(switches)
    folder = os.path.join(state, "downloads " + name)
    os.makedirs(folder)
    errors = os.path.join(state, "stderr " + name)
    with open(errors, "wb") as stderr:
        program = start_and_download(args, service, folder, changes, stderr)
        if starts:
            expected = service.call("/play/%s.mp4" % catalogue["videos"][0]["aweme_id"])
            alive = running(program, "the download (%s)" % name)
            path = e2e.wait_for(lambda: alive() or [
                os.path.join(folder, f) for f in os.listdir(folder)
                if not f.endswith((".part", ".download"))], e2e.MUST_COME,
                "the file (%s)" % name)[0]
            e2e.wait_for(lambda: os.path.getsize(path) == len(expected), e2e.MUST_COME,
                         "the whole download (%s)" % name)
            if open(path, "rb").read() != expected:
                e2e.fail("%s: downloaded bytes differ from the video" % name)
        else:
            alive = running(program, "the engine's refusal (%s)" % name)
            e2e.wait_for(lambda: alive() or own_lines(errors), e2e.MUST_COME,
                         "the engine's refusal (%s)" % name)
            if os.listdir(folder):
                e2e.fail("%s: a file arrived without the engine: %r" % (name, os.listdir(folder)))
        if program.proc.poll() is not None:
            e2e.fail("%s: the program ended with code %d" % (name, program.proc.returncode))
        code = program.close(e2e.MUST_COME)
    if code != 0:
        e2e.fail("%s: exit code %d after a close" % (name, code))
    lines = own_lines(errors)
    if starts:
        sandbox = os.geteuid() == 0 and "--no-sandbox" not in switches.get(
            "QTWEBENGINE_CHROMIUM_FLAGS", "")
        want = ["quavimo: running as root: the browser engine runs without its sandbox"] \
            if sandbox else []
        if lines != want:
            e2e.fail("%s: the program's lines on stderr: %r" % (name, lines))
    elif len(lines) != 1 or "browser engine cannot start" not in lines[0]:
        e2e.fail("%s: the program's lines on stderr: %r" % (name, lines))


def close_soon_after_download(args, service, state):
    folder = os.path.join(state, "downloads loop")
    os.makedirs(folder)
    with e2e.loaded_machine():
        for run in range(LOOP_RUNS):
            delay = CLOSE_DELAYS[run % len(CLOSE_DELAYS)]
            program = start_and_download(args, service, folder, None, None)
            time.sleep(delay)
            code = program.close(e2e.MUST_COME)
            if code != 0:
                e2e.fail("run %d, closed %d ms after the download click: exit code %d"
                         % (run, delay * 1000, code))


def main():
    args = e2e.arguments_on_display(("browser",))
    if not args:
        return e2e.SKIP
    with e2e.demo_session(args) as (service, state):
        catalogue = json.loads(service.call("/__catalogue"))
        for case in ENVIRONMENTS:
            check_environment(args, service, state, catalogue, case)
        close_soon_after_download(args, service, state)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
