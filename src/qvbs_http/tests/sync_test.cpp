#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "common/api_request.h"
#include "qvb_common/config/config.h"
#include "qvb_common/config/options.h"
#include "qvb_common/password_security.h"
#include "qvbs_http/sync.h"
#include "qvbs_http/tests/fake_servers.h"
#include "support/config_env.h"

namespace libkestrine::qvbs_http {
namespace {

using kestrine_test::FakeHttpServer;
using kestrine_test::Reply;
using kestrine_test::SeenRequest;
using qvb_common::config::set_option;

TEST(SwitchGrantTest, VerifierAndSignedMessage) {
  const std::string code = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::uint8_t hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(code.data()), code.size());
  const std::string digest = qvb_common::password_security::encode_base64(hash);
  EXPECT_EQ(switch_code_digest(code), digest);
  EXPECT_EQ(digest.size(), 44u);

  std::string labelled = std::string("switch-grant-verifier") + '\0' + digest;
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(labelled.data()), labelled.size());
  EXPECT_EQ(switch_code_verifier(code), qvb_common::password_security::encode_base64(hash));

  EXPECT_EQ(switch_grant_signed_message("123", "v", "99"), std::string("switch-grant\0" "123\0v\0" "99", 21));
  EXPECT_EQ(switch_grant_body("123", "sig", "v", "99"),
            R"({"id":"123","signature":"sig","switch_code_verifier":"v","timestamp":"99"})");
}

// A fake self-hosted API server that checks each grant's signature with the device's public key
// and answers from a script.
class SwitchGrantLoopback : public qvb_test::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    api_ = std::make_unique<FakeHttpServer>();
    set_option("api-server", api_->url(""));
    // No TCP-proxy fallback may leave this machine: its rendezvous server is a closed local port.
    set_option("custom-rendezvous-server", "127.0.0.1:1");
    public_key_ = qvb_common::config::get_key_pair().public_key;
    api_->set_handler([this](const SeenRequest& seen) {
      std::lock_guard lock(mutex_);
      grants_.push_back(check(seen));
      const std::size_t i = grants_.size() - 1;
      return kestrine_test::reply(200, i < answers_.size() ? answers_[i] : answers_.back());
    });
  }

  struct Grant {
    bool path_ok = false;
    bool signature_ok = false;
    bool all_strings = false;
    std::string body;
    std::string timestamp;
  };

  Grant check(const SeenRequest& seen) {
    Grant grant;
    grant.path_ok = seen.target == "/api/switch-grant";
    grant.body = seen.body;
    auto body = nlohmann::json::parse(seen.body, nullptr, false);
    if (!body.is_object()) return grant;
    grant.all_strings = body.size() == 4;
    for (auto& [key, value] : body.items()) grant.all_strings = grant.all_strings && value.is_string();
    if (!grant.all_strings) return grant;
    grant.timestamp = body["timestamp"];
    auto signature = qvb_common::password_security::decode_base64(body["signature"].get<std::string>());
    const std::string message = switch_grant_signed_message(body["id"].get<std::string>(),
                                                            body["switch_code_verifier"].get<std::string>(), grant.timestamp);
    grant.signature_ok = signature && signature->size() == crypto_sign_BYTES &&
                         body["switch_code_verifier"] == switch_code_verifier(kCode) &&
                         body["id"] == qvb_common::config::get_id() &&
                         crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                                     message.size(), public_key_.data()) == 0;
    return grant;
  }

  void register_grant() {
    io_.restart();
    qvb_test::run_client(io_, [this]() -> net::awaitable<bool> {
      co_await register_switch_grant(std::string(kCode));
      co_return true;
    }());
  }

  std::vector<Grant> grants() {
    std::lock_guard lock(mutex_);
    return grants_;
  }

  int sync_lines() {
    int n = 0;
    for (auto& line : logs.lines()) n += line.starts_with(std::string(kSyncLogTarget) + "|");
    return n;
  }

  static constexpr std::string_view kCode = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::unique_ptr<FakeHttpServer> api_;
  std::vector<std::uint8_t> public_key_;
  std::mutex mutex_;
  std::vector<std::string> answers_{R"({"accepted":true})"};
  std::vector<Grant> grants_;
  net::io_context io_;
};

TEST_F(SwitchGrantLoopback, AcceptedGrantIsSignedAndLogsNothing) {
  register_grant();
  auto seen = grants();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].path_ok);
  EXPECT_TRUE(seen[0].all_strings) << seen[0].body;
  EXPECT_TRUE(seen[0].signature_ok) << seen[0].body;
  EXPECT_TRUE(seen[0].body.starts_with(R"({"id":")")) << seen[0].body;
  EXPECT_EQ(seen[0].body.find(kCode), std::string::npos);  // the code itself never leaves
  EXPECT_EQ(sync_lines(), 0);
}

TEST_F(SwitchGrantLoopback, RefusedTimestampIsRetriedOnceWithTheServerTime) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::size_t requests;
    const char* last_line;  // nullptr: nothing after the retry warning
  } cases[] = {
      {"accepted on retry", {R"({"accepted":false,"server_time":1234})", R"({"accepted":true})"}, 2, nullptr},
      {"refused twice", {R"({"accepted":false,"server_time":1234})", R"({"accepted":false,"server_time":1300})"}, 2,
       "Failed to register switch grant after retrying with server time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    {
      std::lock_guard lock(mutex_);
      grants_.clear();
      answers_ = c.answers;
    }
    register_grant();
    auto seen = grants();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_TRUE(seen[1].signature_ok);
    EXPECT_EQ(seen[1].timestamp, "1234");
    EXPECT_TRUE(logs.contains(std::string(kSyncLogTarget) + "|warning|" + std::string(kGrantTimestampRetry)));
    if (c.last_line) {
      EXPECT_TRUE(logs.contains(std::string(kSyncLogTarget) + "|error|" + c.last_line));
    }
    EXPECT_EQ(sync_lines(), c.last_line ? 2 : 1);
  }
}

TEST_F(SwitchGrantLoopback, AnswersThatEndTheTask) {
  struct Case {
    const char* answer;
    std::string line;
  } cases[] = {
      {R"({"accepted":false})", std::string(kGrantRejected)},
      {R"({"accepted":false,"server_time":12.5})", std::string(kGrantRejected)},
      {R"({"accepted":false,"server_time":"12"})", std::string(kGrantRejected)},
      {R"({"accepted":false,"server_time":99999999999999999999})", std::string(kGrantRejected)},
      {"not json", std::string(kGrantInvalidResponse)},
      {R"({"accepted":true} extra)", std::string(kGrantInvalidResponse)},
      {R"({"accepted":false,"server_time":1E400})", std::string(kGrantInvalidResponse)},
      {R"({"accepted":"yes"})", std::string(kGrantMissingAccepted)},
      {R"([true])", std::string(kGrantMissingAccepted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    logs.clear();
    {
      std::lock_guard lock(mutex_);
      grants_.clear();
      answers_ = {c.answer};
    }
    register_grant();
    EXPECT_EQ(grants().size(), 1u);
    EXPECT_TRUE(logs.contains(std::string(kSyncLogTarget) + "|error|" + c.line));
    EXPECT_EQ(sync_lines(), 1);
  }
}

TEST_F(SwitchGrantLoopback, ServerErrorIsLoggedWithItsStatus) {
  api_->set_handler([](const SeenRequest&) { return kestrine_test::reply(503, R"({"accepted":true})"); });
  register_grant();
  EXPECT_EQ(api_->requests().size(), 1u);
  EXPECT_TRUE(logs.contains(std::string(kSyncLogTarget) + "|error|Failed to register switch grant: HTTP status 503"));
}

TEST_F(SwitchGrantLoopback, NothingForAPublicOrDisabledApiServer) {
  set_option("api-server", "https://api.kestrine.example");
  register_grant();
  apply_custom(R"({"default-settings":{"register-device":"N"}})");
  register_grant();
  EXPECT_EQ(api_->connections(), 0);
  EXPECT_EQ(sync_lines(), 0);
}

TEST_F(SwitchGrantLoopback, DeviceWithoutASigningKeySendsNothing) {
  restart_process();
  auto config = qvb_common::config::load_config();
  config.key_pair.secret_key.assign(32, 7);
  qvb_common::config::store_config(config);
  restart_process();
  ASSERT_EQ(qvb_common::config::get_key_pair().secret_key.size(), 32u);
  register_grant();
  EXPECT_EQ(api_->connections(), 0);
  EXPECT_TRUE(logs.contains(std::string(kSyncLogTarget) + "|error|" + std::string(kGrantNoDeviceKey)));
}

}  // namespace
}  // namespace libkestrine::qvbs_http
