/*
 * Tests the WinHTTP-style API against the shared local test server: splitting addresses, handle
 * kinds and states, and real request exchanges. The crack test walks a table in which each address
 * either splits into the expected parts or fails with one last-error code. The handle test checks
 * calls on the wrong kind of handle, calls made out of order, and calls on handles already closed.
 * The exchange tests go open, connect, open request, send, receive, then query and read, in that
 * order, through Exchange. They check header buffer sizing, the error for a cut-off body, and that
 * one host gets one connection.
 */
#include "platform/winhttp/winhttp.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/winhttp/transfer.h"
#include "tests/support/http_test_server.h"

namespace {

TEST(WinHttpCrackUrl, SplitsAddressesAndRefusesOthers) {
  // A nonzero error means the crack must fail with that last-error, and the other fields go
  // unused; zero means every split part must match.
  struct Case {
    const char16_t* url;
    DWORD error = 0;  // 0: cracked
    INTERNET_SCHEME scheme = 0;
    const char16_t* host = nullptr;
    INTERNET_PORT port = 0;
    const char16_t* path = nullptr;
    const char16_t* extra = nullptr;
  };
  // The rows cover a scheme given in capitals, credentials kept out of the host, the default ports
  // 443 and 80, a query with no path, and a bracketed IPv6 host returned without its brackets;
  // they also cover a bad scheme, a missing scheme, a port above 65535, a non-digit port, an empty
  // host and a space in the host.
  const Case cases[] = {
      {u"https://a.test/p/q?x=1#f", 0, INTERNET_SCHEME_HTTPS, u"a.test", 443, u"/p/q", u"?x=1#f"},
      {u"HTTP://u:pw@a.test:8080", 0, INTERNET_SCHEME_HTTP, u"a.test", 8080, u"", u""},
      {u"http://a.test?x", 0, INTERNET_SCHEME_HTTP, u"a.test", 80, u"", u"?x"},
      {u"http://[::1]:81/", 0, INTERNET_SCHEME_HTTP, u"::1", 81, u"/", u""},
      {u"ftp://a.test/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {u"a.test/x", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {u"http:/a.test", ERROR_WINHTTP_INVALID_URL},
      {u"http://a.test:99999/", ERROR_WINHTTP_INVALID_URL},
      {u"http://a.test:8x/", ERROR_WINHTTP_INVALID_URL},
      {u"http:///x", ERROR_WINHTTP_INVALID_URL},
      {u"http://a b/", ERROR_WINHTTP_INVALID_URL},
  };
  for (const Case& c : cases) {
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A nonzero length with a null pointer asks for each part as a pointer into the input plus its
    // length, which the checks below read back as (pointer, length) pairs.
    uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    const std::u16string url(c.url);
    const BOOL ok = WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &uc);
    // Used only to label the failure messages.
    const std::string name = cp::wideToUtf8(url);
    if (c.error) {
      EXPECT_FALSE(ok) << name;
      // The last-error is read at once, before any other call can replace it.
      EXPECT_EQ(GetLastError(), c.error) << name;
      continue;
    }
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(uc.nScheme, c.scheme) << name;
    EXPECT_EQ(std::u16string(uc.lpszHostName, uc.dwHostNameLength), c.host) << name;
    EXPECT_EQ(uc.nPort, c.port) << name;
    EXPECT_EQ(std::u16string(uc.lpszUrlPath, uc.dwUrlPathLength), c.path) << name;
    EXPECT_EQ(std::u16string(uc.lpszExtraInfo, uc.dwExtraInfoLength), c.extra) << name;
  }
  // dwStructSize stays zero here, so the call must refuse the struct with ERROR_INVALID_PARAMETER.
  URL_COMPONENTS wrongSize{};
  EXPECT_FALSE(WinHttpCrackUrl(u"http://a.test/", 0, 0, &wrongSize));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinHttpHandles, StaleWrongKindAndOutOfOrderCallsFail) {
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // A named-proxy open with no proxy name must fail, and so must an open with the async flag.
  EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(WinHttpOpen(nullptr, 1, nullptr, nullptr, WINHTTP_FLAG_ASYNC), nullptr);
  HINTERNET connect = WinHttpConnect(session, u"127.0.0.1", 1, 0);
  ASSERT_NE(connect, nullptr);
  // A session handle passed where a connect handle belongs is refused by kind, not by state.
  EXPECT_EQ(WinHttpOpenRequest(session, u"GET", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  HINTERNET request = WinHttpOpenRequest(connect, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);

  // Receiving before any send is an error of state.
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // -2 is outside the accepted timeout values.
  EXPECT_FALSE(WinHttpSetTimeouts(request, -2, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD ignoreAll = 0x3300;
  EXPECT_FALSE(WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignoreAll, 4));
  EXPECT_FALSE(WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, 2, u"u", u"p", nullptr))
      << "only Basic is spoken";
  // The bare newline would add a second header line, so the whole header is rejected; the length
  // -1 means the text runs to its terminator.
  EXPECT_FALSE(WinHttpAddRequestHeaders(request, u"X-Bad\nInjected: 1", static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_HEADER);

  EXPECT_TRUE(WinHttpCloseHandle(request));
  // A second close and any later use of the same handle both report ERROR_INVALID_HANDLE.
  EXPECT_FALSE(WinHttpCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Children are closed before their parents.
  EXPECT_TRUE(WinHttpCloseHandle(connect));
  EXPECT_TRUE(WinHttpCloseHandle(session));
}

// Each handle is opened from the one before it, and the destructor closes them in reverse order.
// Nothing is checked here, so a failed open shows up as a failed send in the test.
struct Exchange {
  HINTERNET session = nullptr, connect = nullptr, request = nullptr;
  explicit Exchange(int port, const char16_t* path) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    connect = WinHttpConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    request = WinHttpOpenRequest(connect, u"GET", path, nullptr, nullptr, nullptr, 0);
  }
  ~Exchange() {
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
  }
};

TEST(WinHttpExchange, HeadersBufferAndBrokenBodyReportRealErrors) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  struct Case {
    const char16_t* path;
    std::size_t sent;
  };
  // 3000 bytes of a declared 100000; 10 of a declared 3,000,000,000, which must cost nothing.
  for (const Case& c : {Case{u"/die", 3000}, Case{u"/die?declared=3000000000&sent=10", 10}}) {
    Exchange x(s.httpPort(), c.path);
    ASSERT_TRUE(WinHttpSendRequest(x.request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(x.request, nullptr));

    // A null buffer makes the query fail with ERROR_INSUFFICIENT_BUFFER and sets size to the
    // needed byte count.
    DWORD size = 0;
    EXPECT_FALSE(WinHttpQueryHeaders(x.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr,
                                     &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The size is in bytes, and each char16_t takes two of them.
    std::u16string buf(size / 2, u'\0');
    ASSERT_TRUE(WinHttpQueryHeaders(x.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, buf.data(),
                                    &size, nullptr));
    // After the second query, size holds the bytes written, so halving it trims the string to the
    // header text.
    buf.resize(size / 2);
    EXPECT_EQ(buf.substr(0, 17), u"HTTP/1.1 200 OK\r\n");
    // Raw headers end with the blank line that closes the header block.
    EXPECT_EQ(buf.substr(buf.size() - 4), u"\r\n\r\n");

    std::size_t total = 0;
    DWORD available = 0, read = 0;
    char chunk[65536];
    BOOL ok = TRUE;
    while (WinHttpQueryDataAvailable(x.request, &available) && available > 0) {
      // What arrived, or one byte for the read that reports the loss.
      EXPECT_LE(available, c.sent - total + 1);
      // Reads are capped at the 64 KiB chunk, so a large announced amount takes several passes.
      ok = WinHttpReadData(x.request, chunk, std::min<DWORD>(available, sizeof chunk), &read);
      if (!ok) break;
      total += read;
    }
    // The loop must end on a failed read, not on zero bytes available, and only after every byte
    // the server sent has been delivered.
    EXPECT_FALSE(ok) << "the cut-off body fails on the read";
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CONNECTION_ERROR);
    EXPECT_EQ(total, c.sent);
  }
}

TEST(WinHttpExchange, ConnectionsAreReusedPerHost) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  // Only the difference counts. Across three requests, each with its own session, exactly one new
  // connection may be opened.
  const auto before = net::connectionsOpened();
  for (int i = 0; i < 3; ++i) {
    Exchange x(s.httpPort(), u"/api/again");
    ASSERT_TRUE(WinHttpSendRequest(x.request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(x.request, nullptr));
    DWORD available = 0, read = 0;
    char chunk[256];
    // The body is read to its end before the handles close at the end of each pass.
    while (WinHttpQueryDataAvailable(x.request, &available) && available > 0) {
      WinHttpReadData(x.request, chunk, sizeof chunk, &read);
    }
  }
  EXPECT_EQ(net::connectionsOpened() - before, 1u);
}

}  // namespace
