/*
 * Downloads small update files from the local HTTPS server and checks the three ways this can be
 * refused: size, HTTP status and connection security. A test sets the server's reply, calls the
 * download and compares the body or the error text.
 */
#include "updater/sidecar.h"

#include <gtest/gtest.h>

#include "updater/tests/local_https_server.h"

namespace libkestrine::updater {
namespace {

using SidecarTest = kestrine_test::LocalHttpsServerTest;

TEST_F(SidecarTest, BodyUpToTheLimitIsTakenAndOneByteMoreIsRefused) {
  struct Case {
    std::size_t size;
    bool accepted;
  } cases[] = {{0, true}, {kSidecarMaxBytes, true}, {kSidecarMaxBytes + 1, false}, {3 * kSidecarMaxBytes, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, 'm');
    // A different last byte makes a body that lost or repeated its end compare unequal.
    if (!body.empty()) body.back() = 'z';
    server_->set_reply(kestrine_test::reply(200, body));
    auto downloaded = download_update_sidecar(server_->url("/kestrine-update.json"));
    if (c.accepted) {
      ASSERT_TRUE(downloaded) << downloaded.error().display();
      EXPECT_EQ(*downloaded, body);
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().text, "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes");
    }
  }
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/kestrine-update.json");
}

TEST_F(SidecarTest, StatusOutsideTwoHundredsIsAnError) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "Failed to download update metadata sidecar: 404 Not Found"},
      {500, "Failed to download update metadata sidecar: 500 Internal Server Error"},
      {599, "Failed to download update metadata sidecar: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    server_->set_reply(kestrine_test::reply(c.status, "{}"));
    auto downloaded = download_update_sidecar(server_->url("/kestrine-update.json.sig"));
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().text, c.text);
  }
}

TEST_F(SidecarTest, OnlyVerifiedHttpsIsUsed) {
  auto plain = download_update_sidecar("http://127.0.0.1:1/kestrine-update.json");
  ASSERT_FALSE(plain);
  // The message is about the scheme, not about a failed connection to port 1.
  EXPECT_EQ(plain.error().text, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/kestrine-update.json");

  // A server certificate nobody trusts: the request fails and nothing is read.
  const auto empty_file = (home() / "empty.pem").string();
  qvb_test::write_file(empty_file, "");
  // Overrides the trust that SetUp gave to the test CA, so the unchanged server certificate now
  // leads nowhere.
  trust_only(empty_file);
  server_->set_reply(kestrine_test::reply(200, "{}"));
  auto untrusted = download_update_sidecar(server_->url("/kestrine-update.json"));
  ASSERT_FALSE(untrusted);
  EXPECT_FALSE(untrusted.error().text.empty());
  // The handshake fails before a request is sent, so the server must not have seen a GET.
  for (const auto& request : server_->requests()) EXPECT_NE(request.method, "GET");
}

}  // namespace
}  // namespace libkestrine::updater
