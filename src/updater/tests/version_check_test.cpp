#include "updater/version_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvb_common/fingerprint/fingerprint.h"
#include "qvb_common/tls/tls_cache.h"
#include "support/test_env.h"
#include "updater/global_events.h"
#include "updater/release_url.h"
#include "updater/tests/local_https_server.h"

namespace libkestrine::updater {
namespace {

namespace tls = qvb_common::tls;
using qvbs_http::HttpError;
using qvbs_http::HttpErrorKind;
using qvbs_http::HttpRequest;
using qvbs_http::HttpResponse;
using qvbs_http::HttpResult;
using qvbs_http::TlsType;

std::string tag_url(std::string_view release_id) {
  return "https://" + std::string(release_host()) + "/kestrine/kestrine/releases/tag/" + std::string(release_id);
}

HttpResult answer(long status, std::string body) { return HttpResponse{status, {}, std::move(body)}; }
HttpResult failure(HttpErrorKind kind, std::string text) {
  return qvb_common::fail(HttpError{kind, std::move(text), false});
}
HttpResult url_answer(std::string_view url) { return answer(200, nlohmann::json{{"url", url}}.dump()); }

// Records every request with the TLS stack it was sent through and answers from a script, one
// entry per request.
struct FakeClients {
  struct Sent {
    TlsType tls_type;
    HttpRequest request;
  };
  std::vector<HttpResult> script;
  std::vector<Sent> sent;

  VersionCheckEnvironment environment() {
    VersionCheckEnvironment env;
    env.send = [this](TlsType tls_type, const HttpRequest& request) {
      sent.push_back({tls_type, request});
      if (sent.size() > script.size()) return failure(HttpErrorKind::Other, "unscripted request");
      return script[sent.size() - 1];
    };
    env.os_version = [] { return std::string("14.5"); };
    env.device_id = [] { return std::vector<std::uint8_t>{0, 7, 255}; };
    return env;
  }
};

class VersionCheckTest : public qvb_test::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    set_global_event_sink(std::string(kUpdateEventChannel), [this](const std::string& event) {
      events_.push_back(event);
      return true;
    });
  }
  std::vector<std::string> events_;
};

TEST_F(VersionCheckTest, OutcomesOfOneCheck) {
  const std::string newer = tag_url("1.5.10");
  const std::string not_a_release = "https://example.com/kestrine/kestrine/releases/tag/1.6.0";
  struct Case {
    std::string name;
    std::optional<TlsType> remembered;
    std::vector<HttpResult> script;
    std::string error;  // "" for success
    std::string stored_url;
    std::vector<TlsType> sent_through;
    std::optional<TlsType> recorded;
  } cases[] = {
      {"same version", {}, {url_answer(tag_url("1.5.3"))}, "", "", {TlsType::PortableTls}, TlsType::PortableTls},
      {"same version with a v", {}, {url_answer(tag_url("v1.5.3"))}, "", "", {TlsType::PortableTls}, TlsType::PortableTls},
      {"newer version kept as sent", {}, {url_answer(newer + "/")}, "", newer + "/", {TlsType::PortableTls},
       TlsType::PortableTls},
      // 1.4.200 folds to a larger number than 1.5.3 but is the older release.
      {"older release with a large last part", {}, {url_answer(tag_url("1.4.200"))}, "", "", {TlsType::PortableTls},
       TlsType::PortableTls},
      {"other members are skipped, even twice", {}, {answer(200, R"({"x":1,"x":[2],"url":")" + newer + R"("})")}, "",
       newer, {TlsType::PortableTls}, TlsType::PortableTls},
      {"no url", {}, {answer(200, "{}")}, release_id_from_url("").error().display(), "", {TlsType::PortableTls},
       TlsType::PortableTls},
      {"url on another host", {}, {url_answer(not_a_release)}, release_id_from_url(not_a_release).error().display(), "",
       {TlsType::PortableTls}, TlsType::PortableTls},
      {"not a stable version", {}, {url_answer(tag_url("v1.5.10-beta"))},
       display_version_from_release_id("v1.5.10-beta").error().display(), "", {TlsType::PortableTls},
       TlsType::PortableTls},
      {"repeated url", {}, {answer(200, R"({"url":")" + newer + R"(","url":")" + newer + R"("})")},
       "duplicate field `url` at line 1 column " + std::to_string((R"({"url":")" + newer + R"(","url")").size()), "", {TlsType::PortableTls}, TlsType::PortableTls},
      {"url not a text", {}, {answer(200, R"({"url":5})")}, "invalid type: integer `5`, expected a string at line 1 column 8",
       "", {TlsType::PortableTls}, TlsType::PortableTls},
      {"body not JSON", {}, {answer(200, "<html>")}, "expected value at line 1 column 1", "", {TlsType::PortableTls},
       TlsType::PortableTls},
      {"status 500", {}, {answer(500, "{}")}, "Software update check failed with HTTP status: 500 Internal Server Error",
       "", {TlsType::PortableTls}, TlsType::PortableTls},
      {"status 404 still records the stack", {TlsType::PlatformTls}, {answer(404, "")},
       "Software update check failed with HTTP status: 404 Not Found", "", {TlsType::PlatformTls},
       TlsType::PlatformTls},
      {"undelivered with nothing remembered: once more through the platform stack", {},
       {failure(HttpErrorKind::Send, "handshake failed"), url_answer(newer)}, "", newer,
       {TlsType::PortableTls, TlsType::PlatformTls}, TlsType::PlatformTls},
      {"the retry's failure replaces the first", {},
       {failure(HttpErrorKind::Send, "handshake failed"), failure(HttpErrorKind::Send, "connection refused")},
       "connection refused", "", {TlsType::PortableTls, TlsType::PlatformTls}, std::nullopt},
      {"undelivered with a remembered stack: no retry", {TlsType::PortableTls},
       {failure(HttpErrorKind::Send, "handshake failed"), url_answer(newer)}, "handshake failed", "",
       {TlsType::PortableTls}, TlsType::PortableTls},
      {"a failure that is not about delivery: no retry", {}, {failure(HttpErrorKind::Proxy, "bad proxy"), url_answer(newer)},
       "bad proxy", "", {TlsType::PortableTls}, std::nullopt},
      {"body cut short after the answer began: the stack is recorded", {},
       {failure(HttpErrorKind::Body, "transfer closed"), url_answer(newer)}, "transfer closed", "",
       {TlsType::PortableTls}, TlsType::PortableTls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A newer version found before must not survive any outcome but a newer one.
    FakeClients earlier;
    earlier.script = {url_answer(tag_url("1.9.0"))};
    ASSERT_TRUE(check_software_update(earlier.environment()));
    ASSERT_EQ(software_update_url(), tag_url("1.9.0"));
    events_.clear();
    tls::clear_tls_cache();
    if (c.remembered) tls::upsert_tls_cache(version_check_url(), *c.remembered, false);

    FakeClients clients;
    clients.script = c.script;
    auto result = check_software_update(clients.environment());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().display();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), c.error);
    }
    EXPECT_EQ(software_update_url(), c.stored_url);
    std::vector<TlsType> sent_through;
    for (const auto& s : clients.sent) sent_through.push_back(s.tls_type);
    EXPECT_EQ(sent_through, c.sent_through);
    EXPECT_EQ(tls::cached_tls_type(version_check_url()), c.recorded ? c.recorded : c.remembered);
    if (c.recorded) {
      EXPECT_EQ(tls::cached_tls_accept_invalid(version_check_url()), false);
    }
    if (c.stored_url.empty()) {
      EXPECT_TRUE(events_.empty());
    } else {
      ASSERT_EQ(events_.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(events_[0]),
                (nlohmann::json{{"name", "check_software_update_finish"}, {"url", c.stored_url}}));
    }
  }
}

TEST_F(VersionCheckTest, RequestIsOneCompactJsonPostWithFixedMemberOrder) {
  FakeClients clients;
  clients.script = {url_answer(tag_url("1.5.3"))};
  ASSERT_TRUE(check_software_update(clients.environment()));
  ASSERT_EQ(clients.sent.size(), 1u);
  const HttpRequest& request = clients.sent[0].request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://api.kestrine.example/version/latest");
  EXPECT_EQ(request.body,
            R"({"os":"macos","os_version":"14.5","arch":"x86_64","device_id":[0,7,255],"typ":"kestrine-client"})");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_TRUE(request.timeout.has_value() && request.timeout->count() > 0);
}

TEST_F(VersionCheckTest, DeviceIdIsTheMemoisedFingerprintOfAllElevenFields) {
  FakeClients clients;
  clients.script = {url_answer(tag_url("1.5.3")), url_answer(tag_url("1.5.3"))};
  auto env = clients.environment();
  env.device_id = nullptr;
  ASSERT_TRUE(check_software_update(env));
  ASSERT_TRUE(check_software_update(env));
  const auto expected =
      qvb_common::fingerprint::compute_device_id(qvb_common::fingerprint::kFullFieldList);
  std::string ids;
  for (auto byte : expected) ids += (ids.empty() ? "" : ",") + std::to_string(byte);
  ASSERT_EQ(clients.sent.size(), 2u);
  for (const auto& sent : clients.sent)
    EXPECT_NE(sent.request.body.find(R"("device_id":[)" + ids + "]"), std::string::npos) << sent.request.body;
}

TEST_F(VersionCheckTest, PublishingWithoutASinkReachesNobody) {
  set_global_event_sink(std::string(kUpdateEventChannel), nullptr);
  EXPECT_EQ(push_global_event("main", "{}"), std::nullopt);
  FakeClients clients;
  clients.script = {url_answer(tag_url("1.5.10"))};
  ASSERT_TRUE(check_software_update(clients.environment()));
  EXPECT_EQ(software_update_url(), tag_url("1.5.10"));
  EXPECT_TRUE(events_.empty());

  set_global_event_sink("other", [](const std::string&) { return false; });
  EXPECT_EQ(push_global_event("other", "x"), false);
  EXPECT_EQ(push_global_event("main", "x"), std::nullopt);
}

using VersionCheckHttpsTest = kestrine_test::LocalHttpsServerTest;

TEST_F(VersionCheckHttpsTest, NewerReleaseFromALocalServerWithATestTrustAnchor) {
  server_->set_reply(kestrine_test::reply(200, R"({"url":")" + tag_url("v1.6.0") + R"(","notes":"x"})"));
  VersionCheckEnvironment env;
  env.url = server_->url("/version/latest");
  env.device_id = [] { return std::vector<std::uint8_t>{1, 2}; };
  auto result = check_software_update(env);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(software_update_url(), tag_url("v1.6.0"));
  EXPECT_EQ(tls::cached_tls_type(env.url), TlsType::PortableTls);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/version/latest");
  EXPECT_NE(requests[0].head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(requests[0].body, R"({"os":"macos","os_version":"","arch":"x86_64","device_id":[1,2],"typ":"kestrine-client"})");
}

TEST_F(VersionCheckHttpsTest, PlatformStackTakesOverWhenTheBuiltInOneCannotConnect) {
  // The built-in stack trusts nothing; the platform stack trusts the test CA.
  const auto empty_file = (home() / "empty.pem").string();
  qvb_test::write_file(empty_file, "");
  qvb_common::tls::TlsTrustSettings settings;
  settings.builtin_anchors = false;
  settings.system_bundle_path = empty_file;
  settings.platform_bundle_path = (home() / "ca.pem").string();
  qvb_common::tls::set_tls_trust_settings(settings);

  server_->set_reply(kestrine_test::reply(200, R"({"url":")" + tag_url("1.5.3") + R"("})"));
  VersionCheckEnvironment env;
  env.url = server_->url("/version/latest");
  env.device_id = [] { return std::vector<std::uint8_t>{}; };
  auto result = check_software_update(env);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(tls::cached_tls_type(env.url), TlsType::PlatformTls);

  // Remembered now: a later failure is not retried with another stack.
  qvb_common::tls::set_tls_trust_settings({.system_bundle_path = empty_file, .platform_bundle_path = empty_file,
                                           .builtin_anchors = false});
  const int connections = server_->connections();
  auto again = check_software_update(env);
  ASSERT_FALSE(again);
  EXPECT_EQ(server_->connections(), connections + 1);
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(software_update_url(), "");
}

}  // namespace
}  // namespace libkestrine::updater
