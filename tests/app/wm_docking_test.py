#!/usr/bin/env python3
"""Docking under a real window manager: the program on a private X display run by openbox.

A manager puts a frame around each window after the program has placed it; the program's window
positions mean that outer frame. Checks that the main window's frame lands on the template's
place, that the comments window opens flush against the main window's frame with the tops
aligned, that a window without a title shows none, and that dragging the main window by its title
bar (the first move since the start) carries the docked comments window along.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402

MAIN_PLACE = (50, 50)  # the template's place of the main window


def start_display():
    """Xvfb on a display number of its own choosing, managed by openbox."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e2e.STARTED.append(xvfb)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()  # once the server accepts clients
    if not number:
        e2e.fail("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    e2e.STARTED.append(wm)
    e2e.wait_for(lambda: "window id" in xprop("-root", "_NET_SUPPORTING_WM_CHECK"), e2e.MUST_COME,
                 "openbox")


def xprop(*args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True,
                          timeout=e2e.MUST_COME).stdout


def client(window):
    """The window's own (client) rectangle on the screen; None when it is gone."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         timeout=e2e.MUST_COME).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines())
    try:
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                              "Width", "Height"))
    except (KeyError, ValueError):
        return None


def frame(window):
    """The outer rectangle of the manager's frame around the window, or None."""
    extents = re.findall(r"\d+", xprop("-id", str(window), "_NET_FRAME_EXTENTS").partition("=")[2])
    rect = client(window)
    if len(extents) != 4 or not rect:
        return None
    left, right, top, bottom = (int(v) for v in extents)
    x, y, w, h = rect
    return (x - left, y - top, w + left + right, h + top + bottom)


def managed(size):
    """The window the manager manages (and so has framed) whose client size is `size`."""
    for window in re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_CLIENT_LIST")):
        rect = client(int(window, 16))
        if rect and rect[2:] == size:
            return int(window, 16)
    return None


def wait_place(window, place, what):
    """Waits until the window's frame is at `place`; the frame."""
    seen = []

    def there():
        seen.append(frame(window))
        return seen[-1] if seen[-1] and seen[-1][:2] == place else None

    end = time.time() + e2e.MUST_COME
    while time.time() < end:
        if there():
            return seen[-1]
        time.sleep(0.1)
    e2e.fail("%s: frame at %r, want its corner at %r" % (what, seen[-1], place))


def main():
    args = e2e.arguments()
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return e2e.SKIP
    state = tempfile.mkdtemp(prefix="quavimo-wm-")
    service = None
    try:
        start_display()
        service = e2e.Service(args, state)
        program = e2e.Program(args, service, state)
        main_window = e2e.wait_for(lambda: managed(e2e.MAIN_SIZE), e2e.MUST_COME,
                                   "the managed main window")
        m = wait_place(main_window, MAIN_PLACE, "the main window's frame")
        program.origin = client(main_window)[:2]

        program.click(e2e.COMMENTS_BUTTON)
        comments = e2e.wait_for(lambda: managed(e2e.COMMENTS_SIZE), e2e.MUST_COME,
                                "the comments window")
        w = wait_place(comments, (m[0] + m[2], m[1]), "the comments window's frame flush right")
        for name in ("WM_NAME", "_NET_WM_NAME"):
            text = xprop("-id", str(comments), name).strip()
            if "=" in text and text.partition("=")[2].strip() not in ("", '""'):
                e2e.fail("the comments window has no title, but shows %r" % text)

        # The main window's first move since the start: a drag of its title bar.
        grab = (m[0] + m[2] // 2, m[1] + 8)
        e2e.x("mousemove", str(grab[0]), str(grab[1]), "mousedown", "1", "sleep", "0.3",
              "mousemove", str(grab[0] + 40), str(grab[1] + 20), "sleep", "0.3",
              "mousemove", str(grab[0] + 100), str(grab[1] + 50), "sleep", "0.3", "mouseup", "1")
        wait_place(main_window, (m[0] + 100, m[1] + 50), "the dragged main window")
        wait_place(comments, (w[0] + 100, w[1] + 50), "the comments window following")

        code = program.close(e2e.MUST_COME)
        if code != 0:
            e2e.fail("exit code %d" % code)
        print("PASS")
        return 0
    finally:
        for proc in reversed(e2e.STARTED):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if service:
            service.stop()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
