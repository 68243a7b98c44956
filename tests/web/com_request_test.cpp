/*
 * Tests requestViaComObject against the loopback server of http_test_server.h: each test sends
 * requests through it and then reads what the server recorded under the path's name with
 * received(), checking request lines, header order, cookies, redirects, time-outs, proxies and
 * TLS. server() is called before a test's first request, because starting the server sets the
 * certificate authority and the host mapping that the requests use. Two tests hand in a
 * RecordingRequest object to see the calls that never show on the wire. The last tests cover
 * base64Encode, headerName and headerValue on their own.
 */
#include "web/com_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/http_test_server.h"

namespace {

using testing::ElementsAre;

// Returns the server that is started once per process; a failed start is reported as a test
// failure, and the test goes on with requests that cannot reach it.
testsrv::Server& server() {
  auto& s = testsrv::Server::get();
  if (!s.ok()) ADD_FAILURE() << "the loopback test server did not start";
  return s;
}

// The received header lines from the first one named `first` on.
std::vector<std::string> linesFrom(const testsrv::Received& r, const std::string& first) {
  // Lines before the first match are dropped, so checks can start at Accept whatever the request
  // opens with, such as Host; when no line starts with `first`, the result is empty.
  auto lines = r.headerLines();
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(first, 0) == 0; });
  return std::vector<std::string>(it, lines.end());
}

// How many header lines of that name the request carried.
int countLines(const testsrv::Received& r, const std::string& name) {
  const auto lines = r.headerLines();
  // The colon must sit right after the name, and the name matches regardless of ASCII case, so
  // "Proxy-Authorization-X:" and "X-Proxy-Authorization:" do not count.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() > name.size() && l[name.size()] == ':' &&
           rt::equalsIgnoreCase(l.substr(0, name.size()), name);
  }));
}

TEST(RequestViaComObject, GetSendsDefaultLinesInOrderAndReturnsTheBody) {
  auto& s = server();
  const std::string url = s.http("/cr/get");
  EXPECT_EQ(rt::toText(requestViaComObject(url, kHttpGet)), "hello /cr/get");
  const auto got = s.received("cr_get");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine(), "GET /cr/get HTTP/1.1");
  // The defaults come in this order, and Referer is the request URL itself.
  EXPECT_THAT(linesFrom(got[0], "Accept:"),
              ElementsAre("Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                          "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"));
  // A GET with no cookies and no body text carries no Cookie or Content-Type line and no body.
  EXPECT_EQ(got[0].header("Cookie"), "");
  EXPECT_EQ(got[0].header("Content-Type"), "");
  EXPECT_EQ(got[0].body, "");
}

// extraIn is the caller's extra header block, blockOut is what it holds after the call with "URL"
// standing for the request URL, and contentType is what the server saw, "" for none.
struct BlockCase {
  const char* name;
  HttpMethod method;
  Text extraIn;
  Text blockOut;     // the completed extraHeaders variable
  const char* verb;  // as received
  const char* contentType;
};

class DefaultLines : public testing::TestWithParam<BlockCase> {};

TEST_P(DefaultLines, CompleteTheCallersBlockAndReachTheServer) {
  const BlockCase& c = GetParam();
  auto& s = server();
  const std::string path = std::string("/cr/block/") + c.name;
  const std::string url = s.http(path);
  Text block = c.extraIn;
  // The block is passed as the sixth argument and filled in place.
  requestViaComObject(url, c.method, "", nullptr, nullptr, &block);
  Text expected = c.blockOut;
  expected = rt::replaceText(expected, "URL", url);
  EXPECT_EQ(block, expected);
  const auto got = s.received("cr_block_" + std::string(c.name));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine(), std::string(c.verb) + " " + path + " HTTP/1.1");
  EXPECT_EQ(got[0].header("Content-Type"), c.contentType);
}

const char* const kDefaults =
    "\r\nReferer: URL\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
    "9.0; Windows NT 6.1)";

// The caller's lines stay first and unchanged, and a default is appended only for a name not
// already given: own_referer gets no default Referer, post_own_type no default Content-Type. A
// POST without its own type gets the form type; methods 8 and -1 go out as GET. The names become
// test names and paths.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultLines,
    testing::Values(
        BlockCase{"empty_get", kHttpGet, "", Text("Accept: */*") + kDefaults, "GET", ""},
        BlockCase{
            "post", kHttpPost, "",
            Text("Accept: */*") + kDefaults + "\r\nContent-Type: application/x-www-form-urlencoded",
            "POST", "application/x-www-form-urlencoded"},
        BlockCase{"post_own_type", kHttpPost, "Content-Type: text/plain",
                  Text("Content-Type: text/plain\r\nAccept: */*") + kDefaults, "POST",
                  "text/plain"},
        // The tests are case-sensitive: a lower-case accept line still gets the default.
        BlockCase{"lower_accept", kHttpGet, "accept: text/x",
                  Text("accept: text/x\r\nAccept: */*") + kDefaults, "GET", ""},
        BlockCase{"own_referer", kHttpGet, "Referer: http://r.test/",
                  "Referer: http://r.test/\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                  "GET", ""},
        BlockCase{"method_8", 8, "", Text("Accept: */*") + kDefaults, "GET", ""},
        BlockCase{"method_minus_1", -1, "", Text("Accept: */*") + kDefaults, "GET", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestViaComObject, CookiesGoOutAndResponseCookiesAreCollectedAndMerged) {
  auto& s = server();
  Text cookiesIn = "x=1; a=0";
  Text cookiesOut, headers;
  // cookiesIn goes out as the Cookie line; the seventh argument receives the response's header
  // text.
  requestViaComObject(s.http("/cookies"), kHttpGet, "", &cookiesIn, &cookiesOut, nullptr, &headers);
  EXPECT_EQ(s.received("cookies").back().header("Cookie"), "x=1; a=0");
  // The response's a=1 wins over the old a=0; attributes are dropped.
  EXPECT_EQ(cookiesOut, "a=1; b=2; c=3; x=1");
  // With the default trailing arguments the merged list is also written back into the cookies
  // given.
  EXPECT_EQ(cookiesIn, cookiesOut);
  EXPECT_EQ(rt::findText(headers, "set-cookie"), -1);
  EXPECT_EQ(rt::findText(headers, "SET-COOKIE"), -1);
  EXPECT_NE(rt::findText(headers, "Set-Cookie: b=2"), -1);

  Text untouched = "x=1";
  // false as the last argument leaves the given cookies as they are, and cookiesOut then holds
  // only the response's cookies, so x=1 is missing from it.
  requestViaComObject(s.http("/cookies"), kHttpGet, "", &untouched, &cookiesOut, nullptr, nullptr,
                      nullptr, false, {}, "", 0, "", "", std::nullopt, nullptr, false);
  EXPECT_EQ(cookiesOut, "a=1; b=2; c=3");
  EXPECT_EQ(untouched, "x=1");

  Text empty;
  // An empty cookie text sends no Cookie line, and a response with no cookies sets cookiesOut to
  // "".
  requestViaComObject(s.http("/cr/nocookies"), kHttpGet, "", &empty, &cookiesOut);
  EXPECT_EQ(cookiesOut, "");
  EXPECT_EQ(s.received("cr_nocookies").back().header("Cookie"), "");
}

TEST(RequestViaComObject, RedirectsAreFollowedUnlessSwitchedOff) {
  auto& s = server();
  std::int32_t status = 0;
  Text headers;
  // By default the redirect is followed, and status and body are those of the final answer.
  Bytes body = requestViaComObject(s.http("/redirect?to=/cr/target"), kHttpGet, "", nullptr,
                                   nullptr, nullptr, &headers, &status);
  EXPECT_EQ(rt::toText(body), "hello /cr/target");
  EXPECT_EQ(status, 200);

  // true in the ninth place switches following off: the 301 itself comes back with its body and
  // Location line, and the target is never requested.
  body = requestViaComObject(s.http("/redirect?to=/cr/target2&code=301"), kHttpGet, "", nullptr,
                             nullptr, nullptr, &headers, &status, true);
  EXPECT_EQ(status, 301);
  EXPECT_EQ(rt::toText(body), "moved");
  EXPECT_NE(rt::findText(headers, "Location: /cr/target2"), -1);
  EXPECT_EQ(rt::findText(headers, "HTTP/1.1"), -1) << "the status line is not a header";
  EXPECT_TRUE(s.received("cr_target2").empty());
}

TEST(RequestViaComObject, ServerThatNeverAnswersEndsWithinTheTimeOut) {
  auto& s = server();
  std::int32_t status = -1;
  const auto start = std::chrono::steady_clock::now();
  // Silent for ten minutes; the request's time-out is one second.
  Bytes body = requestViaComObject(s.http("/hang?s=600"), kHttpGet, "", nullptr, nullptr, nullptr,
                                   nullptr, &status, false, {}, "", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  // A time-out gives an empty body and status 0; the ten-second bound is far below the server's
  // 600-second silence while leaving room over the one-second time-out.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RequestViaComObject, HttpsIsVerifiedAgainstTheTrustedAuthorities) {
  auto& s = server();
  // With only a URL the request is a GET; the server's certificate is checked against the
  // authority named in QUAVIMO_CA_FILE.
  EXPECT_EQ(rt::toText(requestViaComObject(s.https("/cr/tls"))), "hello /cr/tls");
  std::int32_t status = -1;
  // The certificate on this port is not accepted: the body is empty, status is 0, and the server
  // records nothing, so the failure comes before any request is sent.
  Bytes body = requestViaComObject(s.badTls("/cr/untrusted"), kHttpGet, "", nullptr, nullptr,
                                   nullptr, nullptr, &status);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(s.received("cr_untrusted").empty()) << "no request may reach an unverified host";
}

TEST(RequestViaComObject, ServiceHostLandsOnLoopbackWithItsNameIntact) {
  auto& s = server();
  // QUAVIMO_CONNECT_TO sends these names to the loopback ports, while the Host line and the TLS
  // server name keep the name from the URL.
  EXPECT_EQ(rt::toText(requestViaComObject("https://feed.quavimo.test/cr/feed")), "hello /cr/feed");
  EXPECT_EQ(rt::toText(requestViaComObject("http://info.quavimo.test/cr/info")), "hello /cr/info");
  const auto feed = s.received("cr_feed");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].header("Host"), "feed.quavimo.test");
  EXPECT_EQ(feed[0].sni, "feed.quavimo.test");
  EXPECT_EQ(s.received("cr_info").at(0).header("Host"), "info.quavimo.test");
}

TEST(RequestViaComObject, ThreeGetsToOneHttpsHostShareOneConnection) {
  auto& s = server();
  // conn is the server's connection number; one number for all three requests means the second and
  // third reused the first connection.
  for (int i = 0; i < 3; ++i) requestViaComObject(s.https("/cr/reuse"));
  const auto got = s.received("cr_reuse");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].conn, got[1].conn);
  EXPECT_EQ(got[1].conn, got[2].conn);
}

TEST(RequestViaComObject, NamedProxyGetsBasicCredentialsOnlyWhenAsked) {
  auto& s = server();
  const Text proxy = "127.0.0.1:" + std::to_string(s.httpPort());
  // The proxy goes in the eleventh place as host:port, user and password in the thirteenth and
  // fourteenth; through the proxy the request line carries the absolute URL, and the Basic value
  // is the base64 form of "user:pw".
  Bytes body = requestViaComObject("http://far.test/cr/proxied", kHttpGet, "", nullptr, nullptr,
                                   nullptr, nullptr, nullptr, false, {}, proxy, 0, "user", "pw");
  EXPECT_EQ(rt::toText(body), "proxied");
  auto got = s.received("cr_proxied");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine(), "GET http://far.test/cr/proxied HTTP/1.1");
  EXPECT_EQ(got[0].header("Proxy-Authorization"), "Basic dXNlcjpwdw==");
  // Exactly one line, so the credentials are not added twice.
  EXPECT_EQ(countLines(got[0], "Proxy-Authorization"), 1);

  // 0 after the password leaves the Proxy-Authorization line out.
  requestViaComObject("http://far.test/cr/proxied2", kHttpGet, "", nullptr, nullptr, nullptr,
                      nullptr, nullptr, false, {}, proxy, 0, "user", "pw", 0);
  EXPECT_EQ(s.received("cr_proxied2").at(0).header("Proxy-Authorization"), "");

  // Through a tunnel the credentials go to the proxy only.
  requestViaComObject("https://far.test/cr/tunnel", kHttpGet, "", nullptr, nullptr, nullptr,
                      nullptr, nullptr, false, {}, proxy, 0, "user", "");
  // An https URL through the proxy opens a CONNECT, which the server records under that name; user
  // and empty password give "user:", encoded as dXNlcjo=.
  ASSERT_FALSE(s.received("CONNECT").empty());
  EXPECT_EQ(s.received("CONNECT").back().header("Proxy-Authorization"), "Basic dXNlcjo=");
}

TEST(RequestViaComObject, ProxyCredentialsNeverReachTheDestination) {
  auto& s = server();
  const Text proxy = "127.0.0.1:" + std::to_string(s.httpPort());
  // A plain address whose answer sends the client on to https, through the proxy's tunnel.
  const std::string to =
      "https%3A%2F%2Flocalhost%3A" + std::to_string(s.httpsPort()) + "%2Fcr%2Fbehindtunnel";
  // The https target is percent-encoded so that the whole URL is one value of the to parameter.
  const std::string url = "http://far.test/redirect?to=" + to;
  // CONNECT records pile up over the tests of this process because the server is started once, so
  // the count is compared with the one before.
  const std::size_t connectsBefore = s.received("CONNECT").size();
  Bytes body = requestViaComObject(url, kHttpGet, "", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   false, {}, proxy, 0, "user", "pw");
  EXPECT_EQ(rt::toText(body), "hello /cr/behindtunnel");

  const auto viaProxy = s.received("redirect");
  auto plain = std::find_if(viaProxy.begin(), viaProxy.end(), [&](const testsrv::Received& r) {
    return r.requestLine() == "GET " + url + " HTTP/1.1";
  });
  ASSERT_NE(plain, viaProxy.end());
  // The plain first hop to the proxy carries the credentials once.
  EXPECT_EQ(countLines(*plain, "Proxy-Authorization"), 1);
  const auto connects = s.received("CONNECT");
  ASSERT_EQ(connects.size(), connectsBefore + 1);
  EXPECT_EQ(connects.back().requestLine(),
            "CONNECT localhost:" + std::to_string(s.httpsPort()) + " HTTP/1.1");
  EXPECT_EQ(connects.back().header("Proxy-Authorization"), "Basic dXNlcjpwdw==");
  const auto dest = s.received("cr_behindtunnel");
  ASSERT_EQ(dest.size(), 1u);
  // Inside the tunnel the TLS name is the redirect's host, and the destination sees no
  // credentials.
  EXPECT_EQ(dest[0].sni, "localhost");
  EXPECT_EQ(countLines(dest[0], "Proxy-Authorization"), 0) << dest[0].head;
}

TEST(RequestViaComObject, FollowsOnlyTheRedirectCodesOfItsList) {
  auto& s = server();
  // Only 301, 302, 303, 307 and 308 are followed; 300, 304 and 305 come back as they are.
  for (int code : {301, 302, 303, 307, 308, 300, 304, 305}) {
    const bool listed = code != 300 && code != 304 && code != 305;
    const std::string n = std::to_string(code);
    std::int32_t status = 0;
    Bytes body = requestViaComObject(s.http("/redirect?to=%2Fcr%2Fcode" + n + "&code=" + n),
                                     kHttpGet, "", nullptr, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, listed ? 200 : code);
    // A followed code ends on the target's answer; a 304 comes back with no body, the others with
    // "moved".
    EXPECT_EQ(rt::toText(body), listed ? "hello /cr/code" + n : code == 304 ? "" : "moved");
    EXPECT_EQ(s.received("cr_code" + n).size(), listed ? 1u : 0u) << code;
  }

  // An empty Location ends the chain with that answer.
  std::int32_t status = 0;
  Bytes body = requestViaComObject(s.http("/redirect?to="), kHttpGet, "", nullptr, nullptr, nullptr,
                                   nullptr, &status);
  EXPECT_EQ(status, 302);
  EXPECT_EQ(rt::toText(body), "moved");

  // A loop ends as a failure.
  status = -1;
  body = requestViaComObject(s.http("/loop"), kHttpGet, "", nullptr, nullptr, nullptr, nullptr,
                             &status);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);

  // Ten redirects in a row are followed, the eleventh is refused.
  for (int hops : {10, 11}) {
    status = -1;
    body = requestViaComObject(s.http("/chain/" + std::to_string(hops)), kHttpGet, "", nullptr,
                               nullptr, nullptr, nullptr, &status);
    // Ten hops end on the chain's final answer; the eleventh hop fails like the loop, with status
    // 0 and an empty body.
    EXPECT_EQ(status, hops == 10 ? 200 : 0) << hops;
    EXPECT_EQ(rt::toText(body), hops == 10 ? "end of chain" : "") << hops;
  }
}

TEST(RequestViaComObject, RedirectedPostTurnsIntoGetExceptAfter307And308) {
  auto& s = server();
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string n = std::to_string(code);
    // The body text "a=1" goes in the third place.
    requestViaComObject(s.http("/redirect?to=%2Fcr%2Fpost" + n + "&code=" + n), kHttpPost, "a=1");
    const auto got = s.received("cr_post" + n);
    ASSERT_EQ(got.size(), 1u) << code;
    // After 301, 302 and 303 the next request is a GET without a body; after 307 and 308 the POST
    // is repeated with the same body.
    const bool keep = code == 307 || code == 308;
    EXPECT_EQ(got[0].requestLine(),
              (keep ? "POST" : "GET") + std::string(" /cr/post") + n + " HTTP/1.1");
    EXPECT_EQ(got[0].body, keep ? "a=1" : "") << code;
  }
}

TEST(RequestViaComObject, ResponseHeaderTextsAsABrowserReadsThem) {
  auto& s = server();
  // Bytes that are not valid UTF-8 come back unchanged, while UTF-8 bytes are converted into the
  // program's text.
  const std::pair<std::string, Text> cases[] = {
      {"/redirect?to=%2F%CA%D3%C6%B5", "/\xCA\xD3\xC6\xB5"},
      // UTF-8 reads as UTF-8, as a browser reads it: GBK 中文 in the program's text.
      {"/redirect?to=%2F%E4%B8%AD%E6%96%87", "/\xD6\xD0\xCE\xC4"},
  };
  for (const auto& [path, location] : cases) {
    Text headers;
    // Following is off so that the Location line stays in the header text.
    requestViaComObject(s.http(path), kHttpGet, "", nullptr, nullptr, nullptr, &headers, nullptr,
                        true);
    EXPECT_NE(rt::findText(headers, "Location: " + location + "\r\n"), -1) << path;
  }
}

// A line ending in a byte that forms no character still ends there: the byte neither takes the
// line break along nor comes back as anything but itself.
TEST(RequestViaComObject, HeaderLinesEndingInALoneByteStayLines) {
  auto& s = server();
  Text cookiesOut, headers;
  requestViaComObject(s.http("/headers?h=Set-Cookie%3A+a%3D1%81&h=Set-Cookie%3A+b%3D2"
                             "&h=X-Tail%3A+%FF&h=X-Next%3A+n"),
                      kHttpGet, "", nullptr, &cookiesOut, nullptr, &headers);
  // The 0x81 stays at the end of a's value, and b=2 still arrives as a cookie of its own.
  EXPECT_EQ(cookiesOut, "a=1\x81; b=2");
  // The 0xFF stays on its line, and X-Next follows on the next line.
  EXPECT_NE(rt::findText(headers, "\r\nX-Tail: \xFF\r\nX-Next: n\r\n"), -1);
}

TEST(RequestViaComObject, BodyBytesWinOverTheBodyText) {
  auto& s = server();
  // Both a body text and body bytes are given; the bytes in the tenth place are sent, inner zero
  // byte included, and the text is not.
  requestViaComObject(s.http("/cr/bytes"), kHttpPut, "text", nullptr, nullptr, nullptr, nullptr,
                      nullptr, false, Bytes{'b', 0, 'y'});
  const auto got = s.received("cr_bytes");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine(), "PUT /cr/bytes HTTP/1.1");
  EXPECT_EQ(got[0].body, std::string("b\0y", 3));
}

// A stand-in object that records the calls, for what the wire does not show.
class RecordingRequest : public com::Dispatch {
 public:
  // Each entry is the member name, "=" for a property put, then the text of each argument after a
  // space.
  std::vector<std::string> calls;
  bool invoke(std::string_view member, com::InvokeKind kind, std::span<const com::Variant> args,
              com::Variant&) override {
    std::string c(member);
    if (kind == com::InvokeKind::PropertyPut) c += "=";
    for (const auto& a : args) c += " " + a.toText();
    calls.push_back(c);
    // Every call reports success and leaves the result untouched.
    return true;
  }
};

TEST(RequestViaComObject, TimeOutsAndOptionsAsWritten) {
  struct Case {
    std::int32_t timeoutSeconds;
    bool noRedirect;
    std::vector<std::string> expected;  // calls before Open, then the options
  };
  // 0 and -2 give 15000 ms for each of the four time-outs, 1 second gives 1000, and the largest
  // int32 stays 2147483647 instead of overflowing when scaled; -1 with following off writes no
  // SetTimeouts, only option 6 set to 0.
  const std::vector<Case> cases = {
      {0, false, {"SetTimeouts 15000 15000 15000 15000"}},
      {1, false, {"SetTimeouts 1000 1000 1000 1000"}},
      {-2, false, {"SetTimeouts 15000 15000 15000 15000"}},
      {-1, true, {"Option= 6 0"}},
      {2147483647, false, {"SetTimeouts 2147483647 2147483647 2147483647 2147483647"}},
  };
  for (const Case& c : cases) {
    auto rec = std::make_shared<RecordingRequest>();
    com::ObjectRef obj = rec;
    // The object in the sixteenth place is used as the request object.
    requestViaComObject("http://a.test/", kHttpGet, "", nullptr, nullptr, nullptr, nullptr, nullptr,
                        c.noRedirect, {}, "", c.timeoutSeconds, "", "", std::nullopt, &obj);
    std::vector<std::string> seen;
    for (const auto& call : rec->calls) {
      // Only the time-out and option calls are compared; the other recorded calls are ignored.
      if (call.rfind("SetTimeouts", 0) == 0 || call.rfind("Option", 0) == 0) seen.push_back(call);
    }
    EXPECT_EQ(seen, c.expected) << "timeout " << c.timeoutSeconds;
  }
}

TEST(RequestViaComObject, EmptyRequestObjectGivesEmptyResults) {
  com::ObjectRef none;
  std::int32_t status = 7;
  Text headers = "old";
  Bytes body =
      requestViaComObject("http://a.test/", kHttpGet, "", nullptr, nullptr, nullptr, &headers,
                          &status, false, {}, "", 0, "", "", std::nullopt, &none);
  // The results are reset from their starting values 7 and "old" even though no request was made.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(headers, "");
}

TEST(Base64Encode, Rfc4648Vectors) {
  // One leftover byte after each group of three gives two "=", two leftover bytes give one.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64Encode(rt::toBytes(in)), out) << in;
  // Bytes above 0x7F and zero bytes encode like any others, bringing out "/" and "+".
  EXPECT_EQ(base64Encode(Bytes{0xFF, 0x00, 0xFE}), "/wD+");
}

TEST(HeaderLine, NameAndValueSplitAtTheFirstColon) {
  // Both parts are trimmed of spaces, and the split is at the first colon, so the value keeps
  // ":80".
  EXPECT_EQ(headerName("  Referer :  http://a.test:80/x  "), "Referer");
  EXPECT_EQ(headerValue("  Referer :  http://a.test:80/x  "), "http://a.test:80/x");
  // Without a colon both name and value are empty; "X:" has an empty value.
  EXPECT_EQ(headerName("no colon"), "");
  EXPECT_EQ(headerValue("no colon"), "");
  EXPECT_EQ(headerValue("X:"), "");
}

}  // namespace
