/*
 * Tests requestViaWinHttpApi end to end against the loopback test server, which records each
 * request it gets so both sides of an exchange can be checked. Cases cover default and caller
 * headers, cookie input and merged cookie output, Location and status text, and how a declared
 * charset turns the body into GBK text. They also cover redirect limits, time-outs, credentials
 * and proxies, connection reuse, and failures that give a numbered message and leave every other
 * output as it was. Time-outs are read through net::observeStarts.
 */
#include "web/winhttp_request.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/winhttp/transfer.h"
#include "tests/support/http_test_server.h"

namespace {

using testing::ElementsAre;

// Records a missing server as a failure but still returns it, so the calling test goes on and
// fails at its own checks.
testsrv::Server& server() {
  auto& s = testsrv::Server::get();
  if (!s.ok()) ADD_FAILURE() << "the loopback test server did not start";
  return s;
}

// A loopback port nobody listens on.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port zero lets the system pick a free loopback port, which getsockname then reads. Closing the
  // socket leaves that port without a listener for the refused case.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

const Text kChineseGbk = "\xD6\xD0\xCE\xC4\xD7\xD6";

TEST(RequestViaWinHttpApi, PostSendsTheDefaultBlockAndReportsTheStatus) {
  auto& s = server();
  Text message;
  // Positional arguments after the method: body, cookie input, cookie output, extra header lines,
  // headers out, and a flag that stops redirects being followed when true. Then come server user
  // and password, proxy, proxy user and password, time-out seconds, Location out, message out and
  // raw bytes out.
  const Text result =
      requestViaWinHttpApi(s.http("/wh/post"), kHttpPost, "{\"sourceURL\":1}", nullptr, nullptr, "",
                           nullptr, false, "", "", "", "", "", 0, nullptr, &message);
  EXPECT_EQ(result, "hello /wh/post");
  EXPECT_EQ(message, "200 OK");
  const auto got = s.received("wh_post");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine(), "POST /wh/post HTTP/1.1");
  EXPECT_EQ(got[0].body, "{\"sourceURL\":1}");
  // Host and Content-Length are removed from the two ends, so the check fixes the order of the
  // default block between them.
  auto lines = got[0].headerLines();
  lines.erase(lines.begin());  // Host
  lines.pop_back();            // Content-Length
  EXPECT_THAT(
      lines,
      ElementsAre("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                  "Trident/5.0)",
                  "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: gbk, GB2312",
                  "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
                  "Cache-Control: no-cache"));
}

TEST(RequestViaWinHttpApi, CallersLinesSuppressDefaultsAsTheirTestsSay) {
  auto& s = server();
  Text cookies = "z=9";
  requestViaWinHttpApi(s.http("/wh/own"), kHttpPost, "", &cookies, nullptr,
                       "user-agent: X\r\ncontent-type: text/plain\r\nCookie: k=v");
  const auto got = s.received("wh_own").at(0);
  // The lower-case user-agent line still wins over the default. The caller's Cookie line replaces
  // the cookie list outright, so z=9 appears nowhere in the head.
  EXPECT_EQ(got.header("User-Agent"), "X");
  // The lower-case line does not stop the default, which then replaces it.
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.header("Cookie"), "k=v");
  EXPECT_EQ(rt::findText(got.head, "z=9"), -1);

  // A method value of 8 still gives a GET. With no caller Cookie line the cookie list is sent, and
  // a GET carries no Content-Type.
  requestViaWinHttpApi(s.http("/wh/plaincookie"), 8, "", &cookies);
  const auto plain = s.received("wh_plaincookie").at(0);
  EXPECT_EQ(plain.requestLine(), "GET /wh/plaincookie HTTP/1.1");
  EXPECT_EQ(plain.header("Cookie"), "z=9");
  EXPECT_EQ(plain.header("Content-Type"), "");
}

TEST(RequestViaWinHttpApi, AddressPartsMakeTheRequestedObject) {
  auto& s = server();
  requestViaWinHttpApi(s.http("/wh/query?a=1&b=%20"));
  EXPECT_EQ(s.received("wh_query").at(0).requestLine(), "GET /wh/query?a=1&b=%20 HTTP/1.1");
  // An address with only a query and no path asks for /, and the query is not sent.
  requestViaWinHttpApi("http://127.0.0.1:" + std::to_string(s.httpPort()) + "?lost=1");
  EXPECT_EQ(s.received("root").at(0).requestLine(), "GET / HTTP/1.1");
}

TEST(RequestViaWinHttpApi, CookiesLocationAndStatusText) {
  auto& s = server();
  Text cookiesOut = "old", headers, message, location = "unchanged";
  requestViaWinHttpApi(s.http("/cookies"), kHttpGet, "", nullptr, &cookiesOut, "", &headers, false,
                       "", "", "", "", "", 0, &location, &message);
  // The Set-Cookie values replace the old output, joined by semicolon and space. With no redirect,
  // the Location variable keeps its value.
  EXPECT_EQ(cookiesOut, "a=1; b=2; c=3");
  EXPECT_EQ(rt::findText(headers, "set-cookie"), -1);
  EXPECT_NE(rt::findText(headers, "HTTP/1.1 200 OK\r\n"), -1);
  EXPECT_EQ(location, "unchanged");

  requestViaWinHttpApi(s.http("/status/404"), kHttpGet, "", nullptr, nullptr, "", nullptr, false,
                       "", "", "", "", "", 0, nullptr, &message);
  EXPECT_EQ(message, "404 Not Found");

  // Location byte for byte, redirect not followed.
  requestViaWinHttpApi(s.http("/redirect?to=/wh/next%3Fx%3D1%26y%3D%2520"), kHttpGet, "", nullptr,
                       nullptr, "", nullptr, true, "", "", "", "", "", 0, &location, &message);
  // The Location keeps %20 as it arrived, and /wh/next never gets a request.
  EXPECT_EQ(location, "/wh/next?x=1&y=%20");
  EXPECT_EQ(message, "302 Found");
  EXPECT_TRUE(s.received("wh_next").empty());

  Text merged = "a=0; k=1";
  // Input a=0; k=1 merges in the mergeCookies order: the response's a=1, b=2, c=3 come first, old
  // a=0 is hidden by name and k=1 is appended. The result is written back into the input variable
  // too.
  requestViaWinHttpApi(s.http("/cookies"), kHttpGet, "", &merged, &cookiesOut);
  EXPECT_EQ(cookiesOut, "a=1; b=2; c=3; k=1");
  EXPECT_EQ(merged, cookiesOut);
}

struct CharsetCase {
  const char* path;
  Text expected;
};

class DeclaredCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(DeclaredCharset, DecidesHowTheBodyBecomesText) {
  auto& s = server();
  const Text result = requestViaWinHttpApi(s.http(GetParam().path));
  const Text body = "</head><body>" + GetParam().expected + "</body></html>";
  EXPECT_NE(rt::findText(result, body), -1) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredCharset,
    testing::Values(CharsetCase{"/charset/utf-8", kChineseGbk},
                    CharsetCase{"/charset/big5", kChineseGbk},
                    CharsetCase{"/charset/GBK", kChineseGbk},
                    CharsetCase{"/charset/gbk", kChineseGbk},
                    // GB2312 in any spelling reads as its superset GBK: a GBK-only character
                    // and the middle dot survive.
                    CharsetCase{"/charset/GB2312?raw=8140D6D0A1A4", "\x81\x40\xD6\xD0\xA1\xA4"},
                    CharsetCase{"/charset/Gb2312?raw=8140D6D0A1A4", "\x81\x40\xD6\xD0\xA1\xA4"},
                    CharsetCase{"/charset/utf-8?q=%27", kChineseGbk},
                    // Declared after byte 1024: not seen, the UTF-8 bytes stay.
                    CharsetCase{"/charset/utf-8?at=1030", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"}),
    [](const auto& info) {
      // Skips the nine characters of /charset/ and turns every other non-alphanumeric byte into an
      // underscore, since parameter names allow only those. For example, /charset/utf-8?at=1030
      // becomes utf_8_at_1030.
      std::string name = info.param.path + 9;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(RequestViaWinHttpApi, ZeroByteEndsTheTextButNotTheBytes) {
  auto& s = server();
  Bytes bytes;
  const Text result =
      requestViaWinHttpApi(s.http("/zero"), kHttpGet, "", nullptr, nullptr, "", nullptr, false, "",
                           "", "", "", "", 0, nullptr, nullptr, &bytes);
  // The returned text stops at the zero byte, while the raw bytes keep all five.
  EXPECT_EQ(result, "ab");
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 0, 'c', 'd'}));
}

TEST(RequestViaWinHttpApi, ServerDyingMidBodyKeepsWhatArrivedAndTheStatusText) {
  auto& s = server();
  Bytes bytes;
  Text message;
  const Text result =
      requestViaWinHttpApi(s.http("/die"), kHttpGet, "", nullptr, nullptr, "", nullptr, false, "",
                           "", "", "", "", 0, nullptr, &message, &bytes);
  // The server stops after 3000 bytes, and what arrived is kept as both text and bytes.
  EXPECT_EQ(bytes.size(), 3000u);
  EXPECT_EQ(result, Text(3000, 'y'));
  EXPECT_EQ(message, "200 OK");  // the 713 text, replaced by the status text
}

TEST(RequestViaWinHttpApi, HugeDeclaredLengthCostsOnlyWhatArrived) {
  auto& s = server();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  Bytes bytes;
  Text message;
  // The declared length of 3000000000 is more than INT_MAX, and only ten bytes come before the
  // close.
  const Text result = requestViaWinHttpApi(s.http("/die?declared=3000000000&sent=10"), kHttpPost,
                                           "{}", nullptr, nullptr, "", nullptr, false, "", "", "",
                                           "", "", 0, nullptr, &message, &bytes);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(result, Text(10, 'y'));
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_EQ(message, "200 OK");
  // ru_maxrss counts kilobytes on Linux, so the bound is 256 MiB, a small part of the declared
  // length.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "peak grew (KiB)";
}

TEST(RequestViaWinHttpApi, FollowsOnlyTheRedirectCodesOfItsList) {
  auto& s = server();
  struct Case {
    int code;
    const char* message;  // the final answer's
    bool followed;
  };
  // Five codes are followed to a 200 answer. For 300, 304 and 305 the request ends with that
  // answer: the Location is given back and the body is as sent, which is empty for 304.
  const Case cases[] = {
      {301, "200 OK", true},
      {302, "200 OK", true},
      {303, "200 OK", true},
      {307, "200 OK", true},
      {308, "200 OK", true},
      {300, "300 Multiple Choices", false},
      {304, "304 Not Modified", false},
      {305, "305 Use Proxy", false},
  };
  for (const Case& c : cases) {
    const std::string target = "wh_code" + std::to_string(c.code);
    Text message, location;
    const Text result =
        requestViaWinHttpApi(s.http("/redirect?to=%2Fwh%2Fcode" + std::to_string(c.code) +
                                    "&code=" + std::to_string(c.code)),
                             kHttpGet, "", nullptr, nullptr, "", nullptr, false, "", "", "", "", "",
                             0, &location, &message);
    EXPECT_EQ(message, c.message) << c.code;
    EXPECT_EQ(s.received(target).size(), c.followed ? 1u : 0u) << c.code;
    if (!c.followed) {
      EXPECT_EQ(location, "/wh/code" + std::to_string(c.code));
      EXPECT_EQ(result, c.code == 304 ? "" : "moved") << c.code;
    }
  }

  // An empty Location ends the chain with that answer.
  Text message, location = "unchanged";
  const Text result =
      requestViaWinHttpApi(s.http("/redirect?to="), kHttpGet, "", nullptr, nullptr, "", nullptr,
                           false, "", "", "", "", "", 0, &location, &message);
  EXPECT_EQ(message, "302 Found");
  EXPECT_EQ(result, "moved");
  EXPECT_EQ(location, "");

  // Ten redirects in a row are followed, the eleventh is refused.
  for (int hops : {10, 11}) {
    Text chainMessage;
    const Text chained = requestViaWinHttpApi(s.http("/chain/" + std::to_string(hops)), kHttpGet,
                                              "", nullptr, nullptr, "", nullptr, false, "", "", "",
                                              "", "", 0, nullptr, &chainMessage);
    // Ten hops reach the chain's final page. At eleven the result is empty and the message is not
    // 200 OK.
    EXPECT_EQ(chained, hops == 10 ? "end of chain" : "") << hops;
    EXPECT_EQ(chainMessage == "200 OK", hops == 10) << hops << ": " << chainMessage;
  }
}

TEST(RequestViaWinHttpApi, HeaderTextsAsABrowserReadsThem) {
  auto& s = server();
  struct Case {
    std::string path;
    Text location;
  };
  const Case cases[] = {
      {"/redirect?to=%2F%CA%D3%C6%B5", "/\xCA\xD3\xC6\xB5"},
      // UTF-8 reads as UTF-8, as a browser reads it: GBK 中文 in the program's text.
      {"/redirect?to=%2F%E4%B8%AD%E6%96%87", "/\xD6\xD0\xCE\xC4"},
      // A later Location line replaces an earlier one.
      {"/redirect?to=%2Fwh%2Ffirst&to=%2Fwh%2Fsecond", "/wh/second"},
  };
  for (const Case& c : cases) {
    Text headers, location;
    requestViaWinHttpApi(s.http(c.path), kHttpGet, "", nullptr, nullptr, "", &headers, true, "", "",
                         "", "", "", 0, &location);
    // The headers text carries the converted Location line as well.
    EXPECT_EQ(location, c.location) << c.path;
    EXPECT_NE(rt::findText(headers, "\r\nLocation: " + c.location + "\r\n"), -1) << c.path;
  }
}

// A line ending in a byte that forms no character still ends there: the byte neither takes the
// line break along nor comes back as anything but itself.
TEST(RequestViaWinHttpApi, HeaderLinesEndingInALoneByteStayLines) {
  auto& s = server();
  Text cookiesOut, headers, location;
  requestViaWinHttpApi(s.http("/headers?h=Set-Cookie%3A+a%3D1%81&h=Set-Cookie%3A+b%3D2"
                              "&h=X-Tail%3A+%FF&h=Location%3A+%2Fwh%2Fnext"),
                       kHttpGet, "", nullptr, &cookiesOut, "", &headers, true, "", "", "", "", "",
                       0, &location);
  // The 0x81 stays at the end of the first cookie and b=2 stays a separate item. The line holding
  // only 0xFF leaves the next Location line whole.
  EXPECT_EQ(cookiesOut, "a=1\x81; b=2");
  EXPECT_EQ(location, "/wh/next");
  EXPECT_NE(rt::findText(headers, "\r\nX-Tail: \xFF\r\nLocation: /wh/next\r\n"), -1);
}

TEST(RequestViaWinHttpApi, TimeOutValuesReachTheTransfer) {
  auto& s = server();
  // Zero or negative seconds give the 30000 ms default, and other values are multiplied by 1000.
  // 2147483 fits exactly, but 2147484 * 1000 = 2147484000 passes INT_MAX and is held at
  // 2147483647.
  const std::pair<std::int32_t, int> cases[] = {
      {0, 30000}, {-5, 30000}, {5, 5000}, {2147483, 2147483000}, {2147484, 2147483647}};
  for (const auto& [seconds, ms] : cases) {
    std::vector<net::Timeouts> seen;
    net::observeStarts([&](const net::RequestSpec& spec) { seen.push_back(spec.timeouts); });
    requestViaWinHttpApi(s.http("/wh/timeouts"), kHttpGet, "", nullptr, nullptr, "", nullptr, false,
                         "", "", "", "", "", seconds);
    net::observeStarts(nullptr);
    ASSERT_EQ(seen.size(), 1u) << seconds;
    EXPECT_EQ(seen[0].resolveMs, ms) << seconds;
    EXPECT_EQ(seen[0].connectMs, ms) << seconds;
    EXPECT_EQ(seen[0].sendMs, ms) << seconds;
    EXPECT_EQ(seen[0].receiveMs, ms) << seconds;
  }
}

struct FailureCase {
  const char* name;
  std::string url;
  Text extraHeaders;
  const char* message;
};

TEST(RequestViaWinHttpApi, FailuresGiveTheirNumberedTextsAndWriteNothingElse) {
  auto& s = server();
  const std::string httpBase = "http://127.0.0.1:" + std::to_string(s.httpPort());
  // Codes by step: 701 for an address that does not parse or is neither http nor https, and 704
  // for a path with a space. 710 is for an extra header line without a colon, 711 when sending
  // fails, whether refused or on an unverified certificate, and 712 when the connection closes
  // with no answer.
  const std::vector<FailureCase> cases = {
      {"bad address", "not an address", "",
       "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!"},
      {"other scheme", "ftp://127.0.0.1/x", "",
       "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!"},
      {"space in path", httpBase + "/a b", "",
       "704 \xB4\xB4\xBD\xA8WinHttp\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"},
      {"line without colon", httpBase + "/wh/nocolon", "bogus line",
       "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!"},
      {"refused", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", "",
       "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"},
      {"unverified certificate", s.badTls("/wh/untrusted"), "",
       "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"},
      {"closed without answer", httpBase + "/close", "",
       "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!"},
  };
  for (const auto& c : cases) {
    // Every output starts as a marker value, so a failure that wrote any of them would show up.
    // Only the message may change.
    Text cookiesIn = "keep=1", cookiesOut = "keep", headers = "keep", location = "keep", message;
    Bytes bytes{'k'};
    const Text result =
        requestViaWinHttpApi(c.url, kHttpGet, "", &cookiesIn, &cookiesOut, c.extraHeaders, &headers,
                             false, "", "", "", "", "", 0, &location, &message, &bytes);
    EXPECT_EQ(result, "") << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(cookiesIn, "keep=1") << c.name;
    EXPECT_EQ(cookiesOut, "keep") << c.name;
    EXPECT_EQ(headers, "keep") << c.name;
    EXPECT_EQ(location, "keep") << c.name;
    EXPECT_EQ(bytes, Bytes{'k'}) << c.name;
  }
  EXPECT_TRUE(s.received("wh_untrusted").empty());
  EXPECT_TRUE(s.received("wh_nocolon").empty());
}

TEST(RequestViaWinHttpApi, ServerThatNeverAnswersEndsWithinTheTimeOut) {
  auto& s = server();
  Text message;
  // Silent for ten minutes; the request's time-out is one second.
  auto start = std::chrono::steady_clock::now();
  requestViaWinHttpApi(s.http("/hang?s=600"), kHttpGet, "", nullptr, nullptr, "", nullptr, false,
                       "", "", "", "", "", 1, nullptr, &message);
  // Ten seconds leaves room above the one-second time-out. A server that sends nothing gives the
  // 712 text.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(message, "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!");

  // A body that stalls half-way ends the same way, keeping what came.
  Bytes bytes;
  start = std::chrono::steady_clock::now();
  // Here the status line came before the stall, so the message is its status text and the five
  // body bytes that came are kept.
  requestViaWinHttpApi(s.http("/slowbody?s=600"), kHttpGet, "", nullptr, nullptr, "", nullptr,
                       false, "", "", "", "", "", 1, nullptr, &message, &bytes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(rt::toText(bytes), "12345");
  EXPECT_EQ(message, "200 OK");
}

TEST(RequestViaWinHttpApi, CredentialsForServerAndProxy) {
  auto& s = server();
  requestViaWinHttpApi(s.http("/wh/auth"), kHttpGet, "", nullptr, nullptr, "", nullptr, false,
                       "user", "pw");
  // Authorization needs both a user and a password. With an empty password no header is sent.
  EXPECT_EQ(s.received("wh_auth").at(0).header("Authorization"), "Basic dXNlcjpwdw==");
  requestViaWinHttpApi(s.http("/wh/halfauth"), kHttpGet, "", nullptr, nullptr, "", nullptr, false,
                       "user", "");
  EXPECT_EQ(s.received("wh_halfauth").at(0).header("Authorization"), "");

  // A redirect keeps credentials and the caller's cookies on their host only.
  const std::string elsewhere =
      "http%3A%2F%2Flocalhost%3A" + std::to_string(s.httpPort()) + "%2Fwh%2Felsewhere";
  for (const std::string& to : {std::string("%2Fwh%2Fsamehost"), elsewhere}) {
    Text cookies = "k=v";
    requestViaWinHttpApi(s.http("/redirect?to=" + to), kHttpGet, "", &cookies, nullptr, "", nullptr,
                         false, "user", "pw");
  }
  const auto same = s.received("wh_samehost").at(0);
  EXPECT_EQ(same.header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(same.header("Cookie"), "k=v");
  const auto moved = s.received("wh_elsewhere").at(0);
  EXPECT_EQ(moved.header("Host"), "localhost:" + std::to_string(s.httpPort()));
  EXPECT_EQ(moved.header("Authorization"), "");
  EXPECT_EQ(moved.header("Cookie"), "");

  const Text proxy = "127.0.0.1:" + std::to_string(s.httpPort());
  const Text result =
      requestViaWinHttpApi("http://far.test/wh/proxied", kHttpGet, "", nullptr, nullptr, "",
                           nullptr, false, "", "", proxy, "user", "pw");
  EXPECT_EQ(result, "proxied");
  const auto got = s.received("wh_proxied").at(0);
  // Through the proxy, the request line holds the full URL and the proxy credentials go in
  // Proxy-Authorization.
  EXPECT_EQ(got.requestLine(), "GET http://far.test/wh/proxied HTTP/1.1");
  EXPECT_EQ(got.header("Proxy-Authorization"), "Basic dXNlcjpwdw==");
}

TEST(RequestViaWinHttpApi, ServiceHostsReuseOneTlsConnection) {
  auto& s = server();
  for (int i = 0; i < 3; ++i) {
    // Three TLS requests to the service host share one connection, seen at the server as equal
    // conn values. The host name is sent as both SNI and Host.
    EXPECT_EQ(requestViaWinHttpApi("https://feed.quavimo.test/wh/reuse"), "hello /wh/reuse");
  }
  const auto got = s.received("wh_reuse");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].sni, "feed.quavimo.test");
  EXPECT_EQ(got[0].header("Host"), "feed.quavimo.test");
  EXPECT_EQ(got[0].conn, got[1].conn);
  EXPECT_EQ(got[1].conn, got[2].conn);
}

}  // namespace
