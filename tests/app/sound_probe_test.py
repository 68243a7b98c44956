#!/usr/bin/env python3
"""The real program closed while its player looks for a sound output, on a machine with no sound
device and no session bus: the program always ends, with code 0.

Two such machines: one without a bus launcher, where the program is closed again and again soon
after the player starts reading the first video while busy processes load the machine (the load
makes a rare hang likelier); and one whose bus launcher never answers, which holds whatever asks
it for a bus.
"""

import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time

import e2e_test as e2e

CLOSE_DELAYS = [0, 0.05, 0.1, 0.2, 0.4]

# The session bus launcher, which libdbus looks for on the PATH when its own is not installed:
# missing (it fails at once) until the `stuck` file exists, then one that never answers (not
# within the hour: far beyond the bound of a close, so a close that waits for it fails). The
# toolkit asks for a bus while it builds the window, so the file is made once the window is up.
LAUNCHER = """#!/bin/sh
[ -e "{stuck}" ] || exit 1
echo $$ >> "{pids}"
exec sleep 3600
"""


def close_during_probe(args, service, state, name, changes, runs, stuck=None):
    """Closes the program soon after the player opens the first video; `stuck`: the file that
    makes the bus launcher hang, made once the window is up."""
    print("closing during the sound probe, %s" % name, flush=True)
    folder = os.path.join(state, "downloads " + name)
    os.makedirs(folder)
    for run in range(runs):
        delay = CLOSE_DELAYS[run % len(CLOSE_DELAYS)]
        service.call("/__feed", "POST", {})
        service.call("/__log", "DELETE")
        if stuck and os.path.exists(stuck):
            os.remove(stuck)
        program = e2e.Program(args, service, folder, changes, subprocess.DEVNULL)
        if stuck:
            open(stuck, "w").close()
        # The player looks for a sound output once it has opened the video.
        e2e.wait_for(lambda: any(r["target"].startswith("/play/") for r in service.log()),
                     e2e.MUST_COME, "the player's first read (%s, run %d)" % (name, run))
        time.sleep(delay)
        code = program.close(e2e.MUST_COME)
        if code != 0:
            e2e.fail("%s, run %d, closed %d ms after the player's first read: exit code %d"
                     % (name, run, delay * 1000, code))


def main():
    args = e2e.arguments_on_display(("player",))
    if not args:
        return e2e.SKIP
    with e2e.demo_session(args) as (service, state), \
            tempfile.TemporaryDirectory(prefix="quavimo-bus-") as folder:
        # No sound output to find: each one the player may try fails here.
        alsa = os.path.join(folder, "alsa.conf")
        open(alsa, "w").close()
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None,
                  "PULSE_SERVER": "unix:" + os.path.join(folder, "no-pulse"),
                  "PIPEWIRE_REMOTE": "quavimo-test-no-pipewire", "ALSA_CONFIG_PATH": alsa}
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        stuck = os.path.join(folder, "stuck")
        pids = os.path.join(folder, "launchers")
        launcher = os.path.join(bin_dir, "dbus-launch")
        with open(launcher, "w") as f:
            f.write(LAUNCHER.format(stuck=stuck, pids=pids))
        os.chmod(launcher, 0o755)
        stuck_launcher = dict(no_bus, PATH=bin_dir + os.pathsep + os.environ["PATH"])

        with e2e.loaded_machine():
            close_during_probe(args, service, state, "no session bus", no_bus, 10)
        try:
            close_during_probe(args, service, state, "a bus launcher that stops answering",
                               stuck_launcher, 2, stuck)
        finally:
            with contextlib.suppress(FileNotFoundError), open(pids) as launched:
                for pid in launched.read().split():
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(int(pid), signal.SIGKILL)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
