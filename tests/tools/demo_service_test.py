#!/usr/bin/env python3
"""Starts the demo service and checks, with curl through --connect-to and --cacert, that every
endpoint answers in the shape the program reads, that its certificate verifies for the service
hosts, and that the test hooks work."""

import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
# The bound of every wait for something that must come. A correct service only takes less, so
# the bound is long: room for a machine several times slower than a busy CI runner. The test's
# own time limit (tests/tools/CMakeLists.txt) is well above it.
MUST_COME = 300
FEED = "https://feed.quavimo.test/api/dou-yin/recommend/?callback=showData&_=1532424115584"
INFO = "http://info.quavimo.test/tools/douyin.php?act="
THREE_PAGES = "6581234567890123401"
NO_COMMENTS = "6581234567890123402"
ONE_PAGE = "6581234567890123403"
# The pipeline's POST, byte for byte as it sends it (besides the client's own lines).
POST_HEADERS = ["User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
                "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: gbk, GB2312",
                "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
                "Cache-Control: no-cache"]


def start_service(directory, *extra):
    ready = os.path.join(directory, "ready")
    output = open(os.path.join(directory, "output"), "wb")
    proc = subprocess.Popen([sys.executable, ARGS.service, "--data-dir", ARGS.data_dir,
                             "--ready-file", ready, *extra], stdout=output, stderr=output)
    output.close()
    deadline = time.monotonic() + MUST_COME  # the first start generates the media
    while not os.path.exists(ready):
        if proc.poll() is not None:
            raise RuntimeError("service ended: %s" % open(os.path.join(directory, "output")).read())
        if time.monotonic() > deadline:
            proc.kill()
            raise RuntimeError("service not ready in time")
        time.sleep(0.05)
    settings = {}
    for line in open(ready, encoding="utf-8"):
        name, value = line[len("export "):].rstrip("\n").split("=", 1)
        settings[name] = shlex.split(value)[0]
    return proc, settings


def stop_service(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=MUST_COME)


class Curl:
    def __init__(self, settings):
        self.settings = settings
        self.connect = []
        for entry in settings["QUAVIMO_CONNECT_TO"].split(","):
            self.connect += ["--connect-to", entry]

    def __call__(self, url, *extra, ca=True):
        with tempfile.TemporaryDirectory() as d:
            head, body = os.path.join(d, "h"), os.path.join(d, "b")
            args = ["curl", "-sS", "--max-time", str(MUST_COME), "-D", head, "-o", body,
                    "-w", "%{http_code}"] + self.connect + list(extra) + [url]
            if ca:
                args[1:1] = ["--cacert", self.settings["QUAVIMO_CA_FILE"]]
            done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            headers = open(head, "rb").read().decode("latin-1") if os.path.exists(head) else ""
            data = open(body, "rb").read() if os.path.exists(body) else b""
            return done.returncode, int(done.stdout or b"0"), headers, data

    def ok(self, url, *extra):
        code, status, headers, body = self(url, *extra)
        if code != 0 or status != 200:
            raise AssertionError("%s: curl %d, status %d, %r" % (url, code, status, body[:200]))
        return body

    def json(self, url, *extra):
        return json.loads(self.ok(url, *extra).decode("utf-8"))

    def control(self, method, path, body=None):
        args = ["-X", method] + (["--data-binary", json.dumps(body)] if body is not None else [])
        return self(self.settings["QUAVIMO_DEMO_URL"] + path, *args)


def feed_json(text):
    """The pipeline's cut: between the first "(" and the next ");"."""
    start = text.find("(")
    end = text.find(");", start + 1)
    return json.loads(text[start + 1:end]) if start >= 0 and end >= 0 else None


class DemoService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.proc, cls.settings = start_service(cls.dir.name, "--test")
        cls.curl = Curl(cls.settings)
        cls.catalogue = json.loads(cls.curl.ok(cls.settings["QUAVIMO_DEMO_URL"] + "/__catalogue"))

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.proc)
        cls.dir.cleanup()

    def setUp(self):
        self.curl.control("DELETE", "/__fail")
        self.curl.control("POST", "/__feed", {})

    def test_settings_map_both_schemes_of_every_host(self):
        entries = self.settings["QUAVIMO_CONNECT_TO"].split(",")
        for role, host in self.catalogue["hosts"].items():
            for port, own in (("443", "QUAVIMO_DEMO_HTTPS_PORT"), ("80", "QUAVIMO_DEMO_HTTP_PORT")):
                self.assertIn("%s:%s:127.0.0.1:%s" % (host["host"], port, self.settings[own]),
                              entries, role)
        self.assertIn("BEGIN CERTIFICATE", open(self.settings["QUAVIMO_CA_FILE"]).read())

    def test_certificate_verifies_for_the_service_hosts_only(self):
        port = self.settings["QUAVIMO_DEMO_HTTPS_PORT"]
        for role, host in self.catalogue["hosts"].items():
            if host["scheme"] == "https":
                code, _, _, _ = self.curl("https://%s/" % host["host"])
                self.assertEqual(code, 0, role)  # any status: the handshake verified
        code, _, _, _ = self.curl("https://feed.quavimo.test/", ca=False)
        self.assertEqual(code, 60, "an unknown authority must not verify")
        code, _, _, _ = self.curl("https://other.quavimo.test/", "--connect-to",
                                  "other.quavimo.test:443:127.0.0.1:%s" % port)
        self.assertEqual(code, 60, "a name outside the certificate must not verify")

    def test_feed_is_jsonp_whose_first_item_cycles_through_the_catalogue(self):
        order = self.catalogue["feed_order"]
        self.assertGreaterEqual(len(order), 5)
        firsts = []
        for _ in range(len(order) + 1):
            _, _, headers, body = self.curl(FEED)
            text = body.decode("utf-8")
            self.assertTrue(text.startswith("showData(") and text.endswith(");"), text[:40])
            item = feed_json(text)["data"][0]
            m = re.fullmatch(r"https://share\.quavimo\.test/share/video/(\d+)/\?.*", item["share_url"])
            self.assertIsNotNone(m, item["share_url"])
            firsts.append(m.group(1))
        self.assertEqual(firsts, order + order[:1])

    def test_details_and_profile_carry_every_member_read(self):
        for video in self.catalogue["videos"]:
            d = self.curl.json(INFO + "getAwemeInFo&aweme_id=" + video["aweme_id"])["aweme_details"][0]
            self.assertEqual(d["share_url"], video["share_url"])
            self.assertEqual(d["share_info"]["share_title"], video["desc"])
            stats = d["statistics"]
            for key in ("comment_count", "digg_count", "share_count"):
                self.assertIsInstance(stats[key], int, key)
            self.assertEqual(stats["comment_count"], sum(video["comments"]))
            user = self.curl.json(INFO + "getUserInfo&user_id=%d" % d["author_user_id"])["user"]
            for key in ("custom_verify", "birthday", "location", "signature", "school_name",
                        "dongtai_count", "favoriting_count", "short_id", "following_count",
                        "follower_count", "total_favorited", "nickname"):
                self.assertIn(key, user)
            self.assertIn("uri", user["avatar_larger"])
            self.assertTrue(user["avatar_larger"]["url_list"][0].startswith("https://"))
        missing = self.curl.json(INFO + "getAwemeInFo&aweme_id=")
        self.assertEqual(missing["aweme_details"], [])

    def test_comment_pages(self):
        cases = [  # video, [(count, has_more)] per page
            (THREE_PAGES, [(20, 1), (20, 1), (5, 0)]),
            (NO_COMMENTS, [(0, 0)]),
            (ONE_PAGE, [(7, 0)]),
        ]
        for video, pages in cases:
            for number, (count, more) in enumerate(pages, 1):
                page = self.curl.json(INFO + "getCommentList&aweme_id=%s&page=%d" % (video, number))
                self.assertEqual((len(page["comments"]), page["has_more"]), (count, more),
                                 (video, number))
                self.assertEqual(page["total"], sum(c for c, _ in pages))
                for c in page["comments"]:
                    self.assertIsInstance(c["digg_count"], int)
                    for text in (c["user"]["uid"], c["cid"], c["user"]["nickname"], c["text"]):
                        self.assertIsInstance(text, str)
        likes = [c["digg_count"] for c in self.curl.json(
            INFO + "getCommentList&aweme_id=%s&page=1" % THREE_PAGES)["comments"]]
        self.assertNotEqual(sorted(likes), sorted(likes, key=str))
        texts = "".join(c["text"] for p in self.catalogue["videos"][0]["comment_pages"] for c in p)
        for special in ('"', "\\", "\n"):
            self.assertIn(special, texts)

    def test_catalogue_texts_survive_the_programs_conversion(self):
        # The program holds texts as GBK and cuts the feed at the first ");".
        def strings(value):
            if isinstance(value, str):
                yield value
            elif isinstance(value, dict):
                for v in value.values():
                    yield from strings(v)
            elif isinstance(value, list):
                for v in value:
                    yield from strings(v)
        for text in strings(self.catalogue):
            text.encode("gbk")
            self.assertNotIn(");", text)

    def test_address_service_redirect_and_ranged_video(self):
        video = self.catalogue["videos"][0]
        body = '{"sourceURL":"%s"}' % video["share_url"]
        args = ["-X", "POST", "--data-binary", body] + sum([["-H", h] for h in POST_HEADERS], [])
        raw = self.curl.ok("https://nowm.quavimo.test/douyin", *args)
        self.assertTrue(all(b < 0x80 for b in raw), "the answer is read without conversion")
        data = json.loads(raw)["data"]
        self.assertTrue(all(data[k].startswith("https://") for k in ("coverURL", "musicURL")))
        code, status, headers, _ = self.curl(data["videoURL"])
        self.assertEqual((code, status), (0, 302))
        location = re.search(r"^Location: (\S+)\r$", headers, re.M).group(1)
        self.assertNotEqual(location.split("?")[0], data["videoURL"].split("?")[0])
        whole = self.curl.ok(location)
        self.assertEqual(whole[4:8], b"ftyp")
        self.assertLess(len(whole), 1000 * 1000)
        code, status, headers, part = self.curl(location, "-r", "100-199")
        self.assertEqual((status, part), (206, whole[100:200]))
        self.assertIn("Content-Range: bytes 100-199/%d" % len(whole), headers)
        _, status, _, tail = self.curl(location, "-r", "-10")
        self.assertEqual((status, tail), (206, whole[-10:]))
        _, status, _, _ = self.curl(location, "-r", "%d-" % len(whole))
        self.assertEqual(status, 416)
        self.assertEqual(self.curl.ok(data["coverURL"])[:2], b"\xff\xd8")
        bad = self.curl.json("https://nowm.quavimo.test/douyin", "--data-binary", "{sourceURL:")
        self.assertNotIn("data", bad)

    def test_avatars_behind_jpeg_names_include_a_png(self):
        kinds = set()
        for author in self.catalogue["authors"]:
            uri = author["avatar"]["uri"]
            if uri:
                head = self.curl.ok("https://img.quavimo.test/aweme/100x100/%s.jpeg" % uri)[:4]
                kinds.add({b"\xff\xd8\xff": "jpeg", b"\x89PN": "png", b"GIF": "gif"}.get(
                    head[:3], head[:3]))
        self.assertTrue({"jpeg", "png"} <= kinds, kinds)

    def test_wrong_scheme_or_host_is_not_served(self):
        for url in ("http://feed.quavimo.test/api/dou-yin/recommend/?callback=showData",
                    "https://info.quavimo.test/tools/douyin.php?act=getUserInfo&user_id=1"):
            self.assertEqual(self.curl(url)[1], 404, url)

    def test_log_records_method_target_headers_and_body(self):
        self.curl.control("DELETE", "/__log")
        body = '{"sourceURL":"x"}'
        self.curl("https://nowm.quavimo.test/douyin", "--data-binary", body, "-H", "X-Probe: 1")
        self.curl(INFO + "getUserInfo&user_id=1")
        log = json.loads(self.curl.control("GET", "/__log")[3])
        self.assertEqual([(e["scheme"], e["method"], e["host"], e["target"]) for e in log], [
            ("https", "POST", "nowm.quavimo.test", "/douyin"),
            ("http", "GET", "info.quavimo.test", "/tools/douyin.php?act=getUserInfo&user_id=1")])
        self.assertIn(["X-Probe", "1"], log[0]["headers"])
        newer = json.loads(self.curl.control("GET", "/__log?since=%d" % log[0]["seq"])[3])
        self.assertEqual(newer, log[1:])
        self.assertEqual(log[0]["body"], body)
        self.assertEqual(log[0]["status"], 200)

    def test_failure_rules(self):
        page2 = INFO + "getCommentList&aweme_id=%s&page=2" % THREE_PAGES
        cases = [  # rule, url, check(curl code, status, body)
            ({"target": "feed", "mode": "no-paren"}, FEED,
             lambda c, s, b: s == 200 and b"(" not in b and feed_json(b.decode()) is None),
            ({"target": "feed", "mode": "cut-early"}, FEED,
             lambda c, s, b: b.find(b");") < len(b) - 2),
            ({"target": "details", "mode": "empty"}, INFO + "getAwemeInFo&aweme_id=" + ONE_PAGE,
             lambda c, s, b: (s, b) == (200, b"")),
            ({"target": "nowm", "mode": "status"}, "https://nowm.quavimo.test/douyin",
             lambda c, s, b: s == 500),
            ({"target": "redirect", "mode": "drop"}, "https://v.quavimo.test/nwm/" + ONE_PAGE,
             lambda c, s, b: c == 52),
            ({"target": "comments", "mode": "body", "body": '{"has_more":"1","comments":[]}',
              "match": "page=2"}, page2, lambda c, s, b: json.loads(b)["has_more"] == "1"),
        ]
        for rule, url, check in cases:
            self.assertEqual(self.curl.control("POST", "/__fail", dict(rule, times=1))[1], 200)
            extra = ["--data-binary", "{}"] if "nowm" in url else []
            code, status, _, body = self.curl(url, *extra)
            self.assertTrue(check(code, status, body), (rule, code, status, body[:80]))
            code, status, _, body = self.curl(url, *extra)  # times=1: back to normal
            self.assertEqual((code, status), (0, 302 if "/nwm/" in url else 200), rule)
        self.curl.control("POST", "/__fail", {"target": "user", "mode": "slow", "delay": 1})
        began = time.monotonic()
        self.curl.ok(INFO + "getUserInfo&user_id=1")
        self.assertGreaterEqual(time.monotonic() - began, 0.9)
        # A held request answers once the rules are removed (held far longer than curl waits).
        self.curl.control("DELETE", "/__fail")
        self.curl.control("DELETE", "/__log")
        self.curl.control("POST", "/__fail", {"target": "user", "mode": "hold", "delay": 600})
        held = []
        waiter = threading.Thread(
            target=lambda: held.append(self.curl(INFO + "getUserInfo&user_id=1")))
        waiter.start()
        log = self.settings["QUAVIMO_DEMO_URL"] + "/__log"
        end = time.monotonic() + MUST_COME
        while not self.curl.json(log) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual([e.get("status") for e in self.curl.json(log)], [None])  # waiting
        self.curl.control("DELETE", "/__fail")
        waiter.join(MUST_COME)
        self.assertEqual(held[0][:2], (0, 200))
        self.assertEqual(self.curl.control("POST", "/__fail", {"target": "x", "mode": "empty"})[1], 400)
        # A file sent at a rate still arrives whole; a rate is a positive number.
        music = "https://v.quavimo.test/music/%s.m4a" % ONE_PAGE
        whole = self.curl.ok(music)
        self.curl.control("POST", "/__fail",
                          {"target": "music", "mode": "slow", "delay": 0, "rate": 200000})
        self.assertEqual(self.curl.ok(music), whole)
        for rate in (0, "fast"):
            rule = {"target": "music", "mode": "slow", "rate": rate}
            self.assertEqual(self.curl.control("POST", "/__fail", rule)[1], 400)
        # At a byte a second the file would take hours: removing the rules sends the rest at once
        # (curl gives up after MUST_COME, cutting a trickle that goes on).
        self.curl.control("DELETE", "/__fail")
        self.curl.control("POST", "/__fail",
                          {"target": "music", "mode": "slow", "delay": 0, "rate": 1})
        args = ["curl", "-sS", "-N", "--max-time", str(MUST_COME), "--cacert",
                self.settings["QUAVIMO_CA_FILE"]] + self.curl.connect + [music]
        with subprocess.Popen(args, stdout=subprocess.PIPE) as trickle:
            first = trickle.stdout.read(1)  # under way
            self.curl.control("DELETE", "/__fail")
            self.assertEqual(first + trickle.stdout.read(), whole)

    def test_feed_order_can_be_pinned_to_test_items(self):
        big = "6589999999999999001"
        self.curl.control("POST", "/__feed", {"order": [big]})
        self.assertIn("/share/video/%s/" % big, feed_json(self.curl.ok(FEED).decode())["data"][0]["share_url"])
        last = self.curl.json(INFO + "getCommentList&aweme_id=%s&page=50" % big)
        self.assertEqual((len(last["comments"]), last["has_more"], last["total"]), (20, 0, 1000))


class PlainStart(unittest.TestCase):
    def test_loopback_play_base_and_no_control_requests(self):
        with tempfile.TemporaryDirectory() as d:
            proc, settings = start_service(d, "--play-base", "loopback")
            try:
                curl = Curl(settings)
                _, status, headers, _ = curl("https://v.quavimo.test/nwm/" + ONE_PAGE)
                location = re.search(r"^Location: (\S+)\r$", headers, re.M).group(1)
                self.assertEqual(location, "http://127.0.0.1:%s/play/%s.mp4" % (
                    settings["QUAVIMO_DEMO_HTTP_PORT"], ONE_PAGE))
                self.assertEqual(curl.ok(location)[4:8], b"ftyp")
                status = curl.control("POST", "/__fail", {"target": "feed", "mode": "empty"})[1]
                self.assertEqual(status, 403)
            finally:
                stop_service(proc)
            self.assertFalse(os.path.exists(settings["QUAVIMO_CA_FILE"]), "state left behind")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--data-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
