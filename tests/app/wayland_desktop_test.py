#!/usr/bin/env python3
"""On a Wayland desktop: the program on a Wayland compositor with its X compatibility server.

A GNOME or KDE session gives both WAYLAND_DISPLAY and DISPLAY, and with Qt's Wayland platform
installed Qt would take Wayland. The program's hotkeys and window frames are X's, so it must stay
on X: its main window shows on the compositor's X display, and the Right key pressed there brings
the next video (its hotkey is grabbed on that display). The compositor is weston's headless
backend with Xwayland, started by the test.
"""

import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402


def x_socket_folder():
    """The folder of the X servers' sockets, which the compositor needs for its X display."""
    folder = "/tmp/.X11-unix"
    if not os.path.isdir(folder):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o1777 | stat.S_IRWXU)


def start_compositor(state):
    """weston's headless backend with Xwayland; the environment a Wayland session gives."""
    runtime = os.path.join(state, "runtime")
    os.makedirs(runtime, mode=0o700)
    x_socket_folder()
    socket = "quavimo-test-%d" % os.getpid()
    log = os.path.join(state, "weston.log")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
        env.pop(name, None)
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--socket=" + socket, "--xwayland",
         "--idle-time=0", "--width=1600", "--height=1000", "--log=" + log],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e2e.STARTED.append(weston)

    def x_display():
        if weston.poll() is not None:
            e2e.fail("weston ended at its start (status %d)" % weston.returncode)
        if not os.path.exists(log):  # not yet written
            return None
        with open(log, errors="replace") as text:
            found = re.search(r"xserver listening on display (:\d+)", text.read())
        return found and found.group(1)
    display = e2e.wait_for(x_display, e2e.MUST_COME, "weston's X display")
    os.environ.update({"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": socket,
                       "DISPLAY": display, "XDG_SESSION_TYPE": "wayland"})
    os.environ.pop("QT_QPA_PLATFORM", None)
    # Xwayland starts at the first X client's connection.
    e2e.wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                        timeout=e2e.MUST_COME).returncode == 0,
                 e2e.MUST_COME, "Xwayland")
    return weston


def main():
    args = e2e.arguments()
    for tool in ("weston", "Xwayland", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return e2e.SKIP
    with e2e.demo_session(args) as (service, state):
        weston = start_compositor(state)
        try:
            downloads = os.path.join(state, "downloads")
            os.makedirs(downloads)
            # Found on the X display by title and process, as the user's window.
            program = e2e.Program(args, service, downloads)
            e2e.wait_for(lambda: len(e2e.runs_done(service)) >= 1, e2e.MUST_COME,
                         "the first run")
            e2e.x("key", "Right")
            e2e.wait_for(lambda: len(e2e.runs_done(service)) >= 2, e2e.MUST_COME,
                         "the run of the Right key, pressed on the X display")
            code = program.close(e2e.MUST_COME)
            if code != 0:
                e2e.fail("exit code %d" % code)
        finally:
            # Asked to end, the compositor removes its sockets and its X display's lock file.
            weston.terminate()
            weston.wait(e2e.MUST_COME)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
