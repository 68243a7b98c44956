#!/usr/bin/env python3
"""End-to-end test: the real program against the demo service on an X display.

Checks what the window shows (by screenshots: the start picture until the first video, the
video, the avatar), what the service received (the requests of a run, the POST body, the
default headers), the Right key and the next-video button, pause and resume, the download, and
a clean exit with code 0 (also while a request is still running).
Parts that need the player or the browser are skipped until those are built in.
"""

import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
TITLE = "Quavimo  by:Brumlet"
# Client-area places of the template (the window's client origin is what xdotool reports).
VIDEO_AREA = (8, 40, 640, 560)
AVATAR = (8, 608, 120, 112)
NEXT_BUTTON = (528 + 25, 664 + 36)
DOWNLOAD_BUTTON = (528 + 60, 741 + 15)
COMMENTS_BUTTON = (600 + 25, 664 + 36)
HINT_LINE = (136 + 40, 608 + 10)
MAIN_SIZE = (666, 775)
COMMENTS_SIZE = (775, 775)
AUTHOR_SIZE = (463, 307)
# The author window's ten labels (client places), each shows at least its prefix once filled.
AUTHOR_LABELS = [(48, 24, 128, 24), (48, 56, 128, 24), (48, 88, 128, 24), (48, 120, 128, 24),
                 (48, 152, 128, 24), (48, 192, 376, 64), (208, 24, 128, 24), (208, 56, 128, 24),
                 (208, 88, 128, 24), (208, 120, 128, 24)]


STARTED = []  # programs to end if the test stops early

# The bound of every wait for something that must come. A correct program only waits less, so
# the bound is long: room for a machine several times slower than a busy CI runner under the
# sanitizers. Each test's own time limit (tests/app/CMakeLists.txt) is well above it.
MUST_COME = 300


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def wait_until(pred, timeout):
    """The predicate's first true value within `timeout` seconds, else None."""
    end = time.time() + timeout
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    return None


def wait_for(pred, timeout, what):
    value = wait_until(pred, timeout)
    if not value:
        fail("timed out waiting for " + what)
    return value


class Service:
    def __init__(self, args, state):
        ready = os.path.join(state, "demo.env")
        self.proc = subprocess.Popen(
            [sys.executable, args.service, "--test", "--play-base", "loopback",
             "--data-dir", args.data_dir, "--ready-file", ready],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(ready), MUST_COME, "the demo service")
        self.env = {}
        for line in open(ready, encoding="utf-8"):
            if line.startswith("export "):
                name, _, value = line[7:].strip().partition("=")
                self.env[name] = value.strip("'")
        self.url = self.env["QUAVIMO_DEMO_URL"]

    def call(self, path, method="GET", body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=MUST_COME) as r:
            return r.read()

    def log(self):
        return json.loads(self.call("/__log"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(MUST_COME)


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                          timeout=MUST_COME).stdout.split()


def shot(rect):
    left, top, w, h = rect
    out = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                          "%dx%d+%d+%d" % (w, h, left, top), "png:-"],
                         capture_output=True, check=True, timeout=MUST_COME)
    return out.stdout


def differing_pixels(a, b):
    with tempfile.NamedTemporaryFile(suffix=".png") as fa, \
            tempfile.NamedTemporaryFile(suffix=".png") as fb:
        fa.write(a)
        fb.write(b)
        fa.flush()
        fb.flush()
        r = subprocess.run(["compare", "-metric", "AE", fa.name, fb.name, "null:"],
                           capture_output=True, text=True, timeout=MUST_COME)
        return float(r.stderr.split()[0])


def pixel(png, px, py):
    r = subprocess.run(["convert", "png:-", "-format", "%%[pixel:p{%d,%d}]" % (px, py), "info:"],
                       input=png, capture_output=True, check=True, timeout=MUST_COME)
    text = r.stdout.decode().strip()  # srgb(r,g,b)
    return tuple(int(float(v)) for v in text[text.index("(") + 1:-1].split(",")[:3])


class Program:
    def __init__(self, args, service, download_dir, env_changes=None, stderr=None):
        """env_changes: variables to set, or to remove where the value is None."""
        env = dict(os.environ)
        env.update({k: v for k, v in service.env.items() if k.startswith("QUAVIMO_")})
        env["QUAVIMO_DOWNLOAD_DIR"] = download_dir
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        # A sanitizer build of the program: the third-party reports the GUI tests suppress.
        # Leaks are left to the in-process tests: the sound and video plugins the player loads
        # and unloads leave allocations no suppression can name (their module is gone).
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":suppressions=" + args.asan_supp
                               + ":detect_leaks=0")
        env["LSAN_OPTIONS"] = "suppressions=" + args.lsan_supp
        self.proc = subprocess.Popen([args.program], env=env, stderr=stderr)
        STARTED.append(self.proc)
        self.args = args
        self.window = wait_for(lambda: self.windows(), MUST_COME, "the main window")[0]
        geometry = x("getwindowgeometry", self.window)
        left, top = geometry[geometry.index("Position:") + 1].split(",")
        self.origin = (int(left), int(top))

    def windows(self):
        # By process too: other tests may show windows of the same title on this display. Both
        # must hold (xdotool takes any one by default, which also finds the child windows).
        return x("search", "--all", "--pid", str(self.proc.pid), "--name", "^" + TITLE + "$")

    def rect(self, r):
        return (self.origin[0] + r[0], self.origin[1] + r[1], r[2], r[3])

    def click(self, at):
        x("mousemove", str(self.origin[0] + at[0]), str(self.origin[1] + at[1]), "click", "1")

    def close(self, timeout):
        """Asks the main window to close, once, as the user would; the exit code."""
        subprocess.run([self.args.close_helper, self.window], check=True)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("the program did not end after its window closed")


def geometry_or_none(window):
    """The window's place and size; None when it is gone."""
    out = x("getwindowgeometry", window)
    if "Position:" not in out or "Geometry:" not in out:
        return None
    left, top = out[out.index("Position:") + 1].split(",")
    width, height = out[out.index("Geometry:") + 1].split("x")
    return int(left), int(top), int(width), int(height)


def geometry(window):
    g = geometry_or_none(window)
    if g is None:
        fail("window %s is gone" % window)
    return g


def window_of_size(program, size):
    """The program's visible window of that size, or None. A window may go between the search
    and the look at its size: the comments window as the button closes it, say."""
    for window in x("search", "--onlyvisible", "--pid", str(program.proc.pid), "--name", ".*"):
        g = geometry_or_none(window)
        if g and g[2:] == size:
            return window
    return None


def gray(png, measure):
    """A measure of the picture's gray levels, 0 (black) to 1 (white): "minima", "mean"..."""
    r = subprocess.run(["convert", "png:-", "-colorspace", "gray", "-format",
                        "%%[fx:%s]" % measure, "info:"], input=png, capture_output=True, check=True,
                       timeout=MUST_COME)
    return float(r.stdout.decode().strip())


def has_text_pixels(png):
    """Whether a label's area holds dark (text) pixels."""
    return gray(png, "minima") < 0.5


def check_start_picture(program, service):
    """While the feed answer is held back, the video area shows the animated start picture (not
    the player's black window)."""
    wait_for(lambda: any(r["host"] == "feed.quavimo.test" for r in service.log()), MUST_COME,
             "the held feed request")
    def lit():
        png = shot(program.rect(VIDEO_AREA))
        return png if gray(png, "mean") >= 0.05 else None

    first = wait_for(lit, MUST_COME, "the start picture (the video area stays black: covered)")
    wait_for(lambda: differing_pixels(first, shot(program.rect(VIDEO_AREA))) > 0, MUST_COME,
             "the start picture's next frame")


def comment_pages(service, vid):
    return [r["target"].split("&page=")[1] for r in service.log()
            if "act=getCommentList" in r["target"] and "aweme_id=%s&" % vid in r["target"]]


def check_comments(program, service, catalogue):  # noqa: C901 (one scenario, step by step)
    """The comments window, its fill by the next runs, docking, close and reopen, the author
    window."""
    main_window = window_of_size(program, MAIN_SIZE)
    program.click(COMMENTS_BUTTON)
    comments = wait_for(lambda: window_of_size(program, COMMENTS_SIZE), MUST_COME,
                        "the comments window")
    m = geometry(main_window)
    w = geometry(comments)
    if w[:2] != (m[0] + MAIN_SIZE[0], m[1]):
        fail("comments window at %r, main window at %r: not flush right, tops aligned" % (w, m))

    videos = catalogue["videos"]
    three_pages, three_likes = videos[0]["aweme_id"], videos[3]["aweme_id"]
    service.call("/__feed", "POST", {"order": [three_pages, three_likes]})
    service.call("/__log", "DELETE")
    program.click(NEXT_BUTTON)
    wait_for(lambda: comment_pages(service, three_pages) == ["1", "2", "3"], MUST_COME,
             "the three comment pages")
    program.click(NEXT_BUTTON)
    wait_for(lambda: comment_pages(service, three_likes) == ["1"], MUST_COME,
             "the next comment page")
    time.sleep(1)
    if comment_pages(service, three_pages) != ["1", "2", "3"] or \
            comment_pages(service, three_likes) != ["1"]:
        fail("comment pages requested: %r" % [r["target"] for r in service.log()])

    # The main window's first move since the start carries the docked one by the same amount.
    x("windowmove", main_window, str(m[0] + 100), str(m[1] + 50))
    wait_for(lambda: geometry(main_window)[:2] == (m[0] + 100, m[1] + 50), MUST_COME,
             "the main move")
    wait_for(lambda: geometry(comments)[:2] == (w[0] + 100, w[1] + 50), MUST_COME,
             "the comments window to follow")
    program.origin = (program.origin[0] + 100, program.origin[1] + 50)

    # The button closes it, and opens it again beside the main window.
    program.click(COMMENTS_BUTTON)
    wait_for(lambda: window_of_size(program, COMMENTS_SIZE) is None, MUST_COME, "the close")
    program.click(COMMENTS_BUTTON)
    comments = wait_for(lambda: window_of_size(program, COMMENTS_SIZE), MUST_COME,
                        "the reopened window")
    m = geometry(main_window)
    if geometry(comments)[:2] != (m[0] + MAIN_SIZE[0], m[1]):
        fail("reopened comments window not flush right of the main window")

    # The hint line opens the author window with its ten labels filled; it returns when closed.
    program.click(HINT_LINE)
    author = wait_for(lambda: window_of_size(program, AUTHOR_SIZE), MUST_COME, "the author window")
    a = geometry(author)
    for label in AUTHOR_LABELS:
        if not wait_until(lambda: has_text_pixels(
                shot((a[0] + label[0], a[1] + label[1], label[2], label[3]))), MUST_COME):
            fail("author window label at %r is empty" % (label,))
    subprocess.run([program.args.close_helper, author], check=True)
    wait_for(lambda: window_of_size(program, AUTHOR_SIZE) is None, MUST_COME,
             "the author window's close")
    # The main window answers again: the button closes the comments window.
    program.click(COMMENTS_BUTTON)
    wait_for(lambda: window_of_size(program, COMMENTS_SIZE) is None, MUST_COME, "the close after")
    program.click(COMMENTS_BUTTON)
    wait_for(lambda: window_of_size(program, COMMENTS_SIZE), MUST_COME, "the comments window again")
    return three_likes


def runs_done(service):
    """Requests of finished runs: a run ends with its avatar GET."""
    return [r for r in service.log() if r["target"].startswith("/aweme/100x100/")]


def first_run(service, catalogue):
    # The pipeline's own requests; the player's reads of the video file come between them.
    log = [r for r in service.log() if not r["target"].startswith("/play/")]
    lines = ["%s %s %s" % (r["method"], r["host"], r["target"].split("?")[0]) for r in log[:8]]
    video = catalogue["videos"][0]
    vid = video["aweme_id"]
    details = "GET info.quavimo.test /tools/douyin.php"
    expect = ["GET feed.quavimo.test /api/dou-yin/recommend/", details, details,
              "POST nowm.quavimo.test /douyin", "GET v.quavimo.test /nwm/" + vid, details,
              details, "GET img.quavimo.test /aweme/100x100/"
              + catalogue["authors"][0]["avatar"]["uri"] + ".jpeg"]
    if lines != expect:
        fail("request sequence of the first run: %s" % lines)
    post = log[3]
    if json.loads(post["body"]) != {"sourceURL": video["share_url"]}:
        fail("POST body: %r" % post["body"])
    headers = {k.lower(): v for k, v in log[0]["headers"]}
    if headers.get("user-agent") != "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)" \
            or headers.get("accept-language") != "zh-cn" or headers.get("accept") != "*/*":
        fail("default headers of the feed request: %r" % headers)
    posted = {k.lower(): v for k, v in post["headers"]}
    if posted.get("content-type") != "application/x-www-form-urlencoded":
        fail("POST content type: %r" % posted)
    return vid


def check_close_during_download(args, service, folder):
    """Closing while a slow server sends the video: the close cuts the download, no file of it is
    left (neither its part file nor a cut or whole one), and the exit stays clean."""
    os.makedirs(folder)
    service.call("/__log", "DELETE")
    program = Program(args, service, folder)
    wait_for(lambda: len(runs_done(service)) >= 1, MUST_COME, "the first run")
    # The player's own reads of the video come first and are left alone.
    wait_for(lambda: all(r.get("status") for r in service.log()
                         if r["target"].startswith("/play/")), MUST_COME, "the player's reads")
    time.sleep(0.5)
    # At 10 bytes a second even the smallest video takes hours, far beyond the close's bound, so
    # a close that waits for the download fails; yet bytes keep coming, so the download's own
    # stall limit does not end it first. Removing the rules sends the rest at once.
    rate = 10
    service.call("/__fail", "POST", {"target": "video", "mode": "slow", "delay": 0,
                                     "rate": rate, "times": 1})
    program.click(DOWNLOAD_BUTTON)

    def files():
        return [os.path.join(folder, f) for f in os.listdir(folder)]

    def started():
        for path in files():
            with contextlib.suppress(OSError):  # a part file may go as we look
                if path.endswith(".part") and os.path.getsize(path) > 0:
                    return True
        return False
    wait_for(started, MUST_COME, "the download's first bytes in its part file")
    code = program.close(MUST_COME)
    service.call("/__fail", "DELETE")
    if code != 0:
        fail("exit code %d after closing during a download" % code)
    left = [(os.path.basename(path), os.path.getsize(path)) for path in files()]
    if left:
        fail("files left after closing during a download: %r" % left)
    played = [r["target"] for r in service.log() if r["target"].startswith("/play/")]
    size = len(service.call(played[-1]))
    if size < 10 * MUST_COME * rate:
        fail("the downloaded video, %d bytes, is too short: at %d bytes a second it does not "
             "outlast the close's bound tenfold" % (size, rate))


def arguments():
    """The command line the CMake test passes."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--close-helper", required=True)
    ap.add_argument("--service", required=True)
    ap.add_argument("--data-dir", required=True)
    ap.add_argument("--asan-supp", default="")
    ap.add_argument("--lsan-supp", default="")
    ap.add_argument("--have-player", type=int, default=0)
    ap.add_argument("--have-browser", type=int, default=0)
    return ap.parse_args()


def arguments_on_display(needs=()):
    """The command line, or None (after saying why) without an X display or without a part of
    the program that `needs` names ("player", "browser")."""
    args = arguments()
    if not os.environ.get("DISPLAY") or \
            subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True).returncode:
        print("SKIP: no X display")
        return None
    for part in needs:
        if not getattr(args, "have_" + part):
            print("SKIP: no %s in this build" % part)
            return None
    return args


@contextlib.contextmanager
def loaded_machine():
    """Busy processes, one for each processor, while the block runs: a loaded machine makes the
    rare timing faults likelier."""
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 4)]
    try:
        yield
    finally:
        for proc in busy:
            proc.kill()
            proc.wait()


@contextlib.contextmanager
def demo_session(args):
    """The demo service and a state folder; on the way out every program started is ended."""
    state = tempfile.mkdtemp(prefix="quavimo-e2e-")
    service = Service(args, state)
    try:
        yield service, state
    finally:
        for proc in STARTED:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        service.stop()
        shutil.rmtree(state, ignore_errors=True)


def main():
    args = arguments_on_display()
    if not args:
        return SKIP
    with demo_session(args) as (service, state):
        catalogue = json.loads(service.call("/__catalogue"))
        service.call("/__feed", "POST", {})
        service.call("/__log", "DELETE")
        downloads = os.path.join(state, "downloads")
        os.makedirs(downloads)
        service.call("/__fail", "POST", {"target": "feed", "mode": "hold"})
        program = Program(args, service, downloads)
        check_start_picture(program, service)
        service.call("/__fail", "DELETE")

        wait_for(lambda: len(runs_done(service)) >= 1, MUST_COME, "the first run")
        first = first_run(service, catalogue)
        want = int(catalogue["authors"][0]["avatar"]["color"], 16)
        want = ((want >> 16) & 255, (want >> 8) & 255, want & 255)
        seen = []

        def avatar_drawn():  # the run's last request is the avatar's: drawn a little later
            seen[:] = [pixel(shot(program.rect(AVATAR)), 4, 4)]
            return max(abs(a - b) for a, b in zip(seen[0], want)) <= 24
        if not wait_until(avatar_drawn, MUST_COME):
            fail("avatar not drawn: %r, want %r" % (seen[0], want))

        if args.have_player:
            def frames_change():
                a = shot(program.rect(VIDEO_AREA))
                time.sleep(0.4)
                return differing_pixels(a, shot(program.rect(VIDEO_AREA))) != 0

            # Bounded waits, not fixed pauses: a loaded machine (or a sanitizer build) may take
            # a while to show the first frame or to carry out a key.
            wait_for(frames_change, MUST_COME, "changing frames in the video area")
            x("key", "space")
            wait_for(lambda: not frames_change(), MUST_COME, "space to pause the video")
            x("key", "space")
            wait_for(frames_change, MUST_COME, "space to resume the video")
        else:
            print("SKIPPED PART: frames, pause and resume (no player in this build)")

        # The Right key, then the button: each brings the next video of the feed.
        x("key", "Right")
        wait_for(lambda: len(runs_done(service)) >= 2, MUST_COME, "the run of the Right key")
        program.click(NEXT_BUTTON)
        wait_for(lambda: len(runs_done(service)) >= 3, MUST_COME,
                 "the run of the next-video button")
        plays = [r["target"] for r in service.log() if r["target"].startswith("/nwm/")]
        ids = [t.split("/")[2].split("?")[0] for t in plays]
        if ids != [v["aweme_id"] for v in catalogue["videos"][:3]] or ids[0] != first:
            fail("videos of the three runs: %r" % ids)

        playing = check_comments(program, service, catalogue)
        service.call("/__feed", "POST", {})

        if args.have_browser:
            program.click(DOWNLOAD_BUTTON)
            current = playing
            expected = service.call("/play/%s.mp4" % current)
            path = wait_for(lambda: [os.path.join(downloads, f) for f in os.listdir(downloads)
                                     if not f.endswith((".part", ".download"))], MUST_COME,
                            "the downloaded file")[0]
            wait_for(lambda: os.path.getsize(path) == len(expected), MUST_COME,
                     "the whole download")
            if open(path, "rb").read() != expected:
                fail("downloaded bytes differ from the video")
        else:
            print("SKIPPED PART: download (no browser in this build)")

        code = program.close(MUST_COME)
        if code != 0:
            fail("exit code %d after a normal close" % code)

        if args.have_browser:
            check_close_during_download(args, service, os.path.join(state, "slow-downloads"))

        # Closing while a request hangs: the request is cancelled and the exit stays clean.
        # The request would hang for ten minutes, longer than any wait here (the service's end
        # cuts it short), so an exit that waits for it fails.
        service.call("/__fail", "POST", {"target": "details", "mode": "slow", "delay": 600})
        service.call("/__log", "DELETE")
        program = Program(args, service, downloads)
        wait_for(lambda: any("getAwemeInFo" in r["target"] for r in service.log()), MUST_COME,
                 "the hanging details request")
        started = time.time()
        code = program.close(MUST_COME)
        if code != 0:
            fail("exit code %d after closing during a request" % code)
        # Idle, the close takes well under a second, under the sanitizers too; the hang is ten
        # times this bound.
        if time.time() - started > 60:
            fail("the running request held up the exit")
        print("PASS")
        return 0


if __name__ == "__main__":
    sys.exit(main())
