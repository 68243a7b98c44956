"""Files the service makes for itself: a certificate authority (openssl) and media (ffmpeg)."""

import concurrent.futures
import os
import subprocess
import tempfile

# Bump when the generated media change, so old caches are not reused.
MEDIA_VERSION = "v1"
MAX_VIDEO_BYTES = 1000 * 1000


def _run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], done.stderr.decode("utf-8", "replace")))


def make_certificates(directory, host_names):
    """A fresh CA and a server certificate for every service host. Returns (ca, cert, key)."""
    ca_key = os.path.join(directory, "ca.key")
    ca_cert = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    cert = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
          "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "30",
          "-subj", "/CN=Quavimo demo service CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", key, "-out", csr, "-subj", "/CN=%s" % host_names[0]])
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=%s\n" % ",".join(
                    ["DNS:%s" % h for h in host_names] + ["IP:127.0.0.1"]))
    _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
          "-CAcreateserial", "-out", cert, "-days", "30", "-extfile", ext])
    return ca_cert, cert, key


def _write_atomically(path, produce):
    """Runs produce(tmp_path) and renames the result into place, so parallel starts never see
    half-written files."""
    directory = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".tmp-", suffix=os.path.splitext(path)[1])
    os.close(fd)
    try:
        produce(tmp)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def _ffmpeg(*args):
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + list(args)


def _video_codec():
    """H.264 when this ffmpeg has libx264, else its built-in MPEG-4 video encoder (mpv plays both)."""
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
    if " libx264 " in encoders:
        return ["-c:v", "libx264", "-preset", "veryfast", "-crf", "30"]
    return ["-c:v", "mpeg4", "-q:v", "8"]


def _make_video(source, tone, codec, out):
    _run(_ffmpeg("-f", "lavfi", "-i", source,
                 "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100" % tone,
                 "-t", "6", *codec, "-maxrate", "900k", "-bufsize", "900k", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-b:a", "64k", "-ac", "1", "-movflags", "+faststart",
                 "-f", "mp4", out))
    if os.path.getsize(out) > MAX_VIDEO_BYTES:
        raise RuntimeError("generated video %s is over 1 MB" % out)


def _make_cover(video, out):
    _run(_ffmpeg("-ss", "1", "-i", video, "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", out))


def _make_music(video, out):
    _run(_ffmpeg("-i", video, "-vn", "-c:a", "copy", "-f", "mp4", out))


def _make_avatar(kind, color, size, out):
    if kind == "gif":
        # A small animation: the colour block with a box running across it.
        _run(_ffmpeg("-f", "lavfi", "-i", "color=c=%s:s=%dx%d:r=10:d=2" % (color, size, size),
                     "-vf", "drawbox=x='mod(t*60,%d)':y=%d:w=%d:h=%d:color=white:t=fill" % (
                         size, size // 3, size // 4, size // 4),
                     "-f", "gif", out))
    else:
        codec = {"jpeg": ["-c:v", "mjpeg", "-f", "image2"], "png": ["-c:v", "png", "-f", "image2"]}
        _run(_ffmpeg("-f", "lavfi", "-i", "color=c=%s:s=%dx%d" % (color, size, size),
                     "-vf", "drawbox=x=%d:y=%d:w=%d:h=%d:color=white@0.8:t=fill" % (
                         size // 4, size // 4, size // 2, size // 2),
                     "-frames:v", "1", "-pix_fmt", "yuvj420p" if kind == "jpeg" else "rgb24")
             + codec[kind] + [out])


class Media:
    """Paths of the generated files, made once into the cache directory when missing."""

    def __init__(self, directory):
        self.directory = os.path.join(directory, MEDIA_VERSION)
        os.makedirs(self.directory, exist_ok=True)

    def video(self, aweme_id):
        return os.path.join(self.directory, "%s.mp4" % aweme_id)

    def cover(self, aweme_id):
        return os.path.join(self.directory, "%s-cover.jpeg" % aweme_id)

    def music(self, aweme_id):
        return os.path.join(self.directory, "%s-music.m4a" % aweme_id)

    def avatar(self, uri, size):
        return os.path.join(self.directory, "avatar-%s-%d.img" % (uri.replace("/", "_"), size))

    def ensure(self, catalogue, note=None):
        missing = [v for v in catalogue.videos if not os.path.exists(self.video(v["aweme_id"]))]
        if missing and note:
            note("generating %d videos into %s" % (len(missing), self.directory))
        self._codec = _video_codec() if missing else None
        jobs = []
        for v in catalogue.videos:
            jobs.append(lambda v=v: self._ensure_video(v))
        for a in catalogue.authors.values():
            if a["avatar"]["uri"]:
                for size in (100, 300):
                    jobs.append(lambda a=a, size=size: self._ensure_avatar(a["avatar"], size))
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for f in [pool.submit(j) for j in jobs]:
                f.result()

    def _ensure_video(self, v):
        path = self.video(v["aweme_id"])
        if not os.path.exists(path):
            _write_atomically(path, lambda tmp: _make_video(v["source"], v["tone"], self._codec, tmp))
        if not os.path.exists(self.cover(v["aweme_id"])):
            _write_atomically(self.cover(v["aweme_id"]), lambda tmp: _make_cover(path, tmp))
        if not os.path.exists(self.music(v["aweme_id"])):
            _write_atomically(self.music(v["aweme_id"]), lambda tmp: _make_music(path, tmp))

    def _ensure_avatar(self, avatar, size):
        path = self.avatar(avatar["uri"], size)
        if not os.path.exists(path):
            _write_atomically(path, lambda tmp: _make_avatar(
                avatar["kind"], avatar["color"], size, tmp))
