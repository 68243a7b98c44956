#include "web/redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_TRUE(s.received("rd_relative").empty());
  EXPECT_EQ(resolveRedirectLocation(""), "");
  EXPECT_EQ(resolveRedirectLocation(s.badTls("/rd/untrusted")), "");
}

TEST(ResolveRedirectLocation, SendsExactlyItsFourHeaders) {
  auto& s = testsrv::Server::get();
  ASSERT_TRUE(s.ok());
  resolveRedirectLocation(s.http("/rd/headers"));
  const auto got = s.received("rd_headers");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].headerLines(),
              ElementsAre("Host: 127.0.0.1:" + std::to_string(s.httpPort()),
                          "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
                          "Accept-Language: zh-cn", "Connection: Keep-Alive",
                          "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                          "application/x-shockwave-flash, application/x-silverlight, */*"));
}

}  // namespace
