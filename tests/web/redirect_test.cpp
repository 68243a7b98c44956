/*
 * Tests resolveRedirectLocation against the loopback test server. It makes one request and returns
 * the Location text without following it. It returns empty when there is no redirect, no address
 * or an unverifiable certificate. Other cases check how Location bytes become program text, which
 * of two Location lines wins, the time-outs handed to the transfer layer, and the exact request
 * header set.
 */
#include "web/redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/winhttp/transfer.h"
#include "tests/support/http_test_server.h"

namespace {

using testing::ElementsAre;

TEST(ResolveRedirectLocation, TakesLocationByteForByteWithoutFollowing) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  const std::pair<std::string, Text> cases[] = {
      {"/redirect?to=http%3A%2F%2Fcdn.test%2Fv%2F1.mp4%3Fa%3D1%26sig%3D%252F%2B",
       "http://cdn.test/v/1.mp4?a=1&sig=%2F+"},
      {"/redirect?to=%2Frd%2Frelative&code=301", "/rd/relative"},
      {"/rd/plain", ""},
  };
  for (const auto& [path, location] : cases) {
    EXPECT_EQ(resolveRedirectLocation(s.http(path)), location) << path;
  }
  // No request reached /rd/relative, so the 301 was read but not followed.
  EXPECT_TRUE(s.received("rd_relative").empty());
  EXPECT_EQ(resolveRedirectLocation(""), "");
  EXPECT_EQ(resolveRedirectLocation(s.badTls("/rd/untrusted")), "");
}

TEST(ResolveRedirectLocation, ReadsLocationAsABrowserAndTakesOneOfTwo) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  // Location bytes that are valid UTF-8 are converted to GBK, and others pass through unchanged.
  // Of two Location lines the first is returned, while requestViaWinHttpApi keeps the later one.
  const std::pair<std::string, Text> cases[] = {
      // GBK bytes, which are no UTF-8.
      {"/redirect?to=%2F%CA%D3%C6%B5", "/\xCA\xD3\xC6\xB5"},
      // Raw UTF-8 reads as UTF-8, as a browser reads Location: GBK 视频一 in the text.
      {"/redirect?to=%2Fmedia%2F%E8%A7%86%E9%A2%91%E4%B8%80.mp4",
       "/media/\xCA\xD3\xC6\xB5\xD2\xBB.mp4"},
      // Bytes that form no GBK character as well.
      {"/redirect?to=%2F%E4%B8%AD%2Fx%FF", "/\xE4\xB8\xAD/x\xFF"},
      {"/redirect?to=%2Frd%2Ffirst&to=%2Frd%2Fsecond", "/rd/first"},
  };
  for (const auto& [path, location] : cases) {
    EXPECT_EQ(resolveRedirectLocation(s.http(path)), location) << path;
  }
}

TEST(ResolveRedirectLocation, TimeOutsReachTheTransfer) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  std::vector<net::Timeouts> seen;
  // The observer records each transfer start. Clearing it right after the call keeps it from
  // catching other tests' requests.
  net::observeStarts([&](const net::RequestSpec& spec) { seen.push_back(spec.timeouts); });
  resolveRedirectLocation(s.http("/rd/timeouts"));
  net::observeStarts(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].resolveMs, 5000);
  EXPECT_EQ(seen[0].connectMs, 5000);
  EXPECT_EQ(seen[0].sendMs, 10000);
  EXPECT_EQ(seen[0].receiveMs, 5000);
}

TEST(ResolveRedirectLocation, SendsExactlyItsFourHeaders) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  resolveRedirectLocation(s.http("/rd/headers"));
  const auto got = s.received("rd_headers");
  ASSERT_EQ(got.size(), 1u);
  // Host comes first, with the test server's port. The list is exact, so any added or reordered
  // header fails.
  EXPECT_THAT(got[0].headerLines(),
              ElementsAre("Host: 127.0.0.1:" + std::to_string(s.httpPort()),
                          "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
                          "Accept-Language: zh-cn", "Connection: Keep-Alive",
                          "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                          "application/x-shockwave-flash, application/x-silverlight, */*"));
}

}  // namespace
