#include "installations/LMOInstallationsAPIService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

#include "installations/LMOInstallationsBackoffController.h"
#include "installations/LMOInstallationsConstants.h"
#include "installations/LMOInstallationsErrorUtil.h"
#include "installations/LMOInstallationsHTTPError.h"
#include "installations/tests/InstallationsTestSupport.h"
#include "platform/base/PropertyList.h"
#include "platform/network/URLSession.h"
#include "platform/network/tests/LoopbackServer.h"
#include "platform/network/tests/ScriptedProxy.h"
#include "platform/runtime/Crypto.h"
#include "utilities/logger/VTULogger.h"

namespace {

using platform::Value;
using platform::testing::LoopbackServer;

constexpr const char* kAPIKey = "AIzaSyB-abcdefghijklmnopqrstuvwxyz01234";
constexpr const char* kProject = "tavo-project";

class LMOInstallationsAPIServiceTest : public lmoinst::testing::InstallationsTest {
 protected:
  void SetUp() override {
    InstallationsTest::SetUp();
    server_ = std::make_unique<LoopbackServer>(home());
  }
  void start() {
    server_->start();
    LMOInstallationsAPIService::setServiceBaseURL(server_->url(""));
    LMOInstallationsAPIService::setTrustedCAFile(server_->certificateFile());
    service_ = LMOInstallationsAPIService::initWithAPIKey(kAPIKey, kProject);
  }
  void TearDown() override {
    server_->stop();
    InstallationsTest::TearDown();
  }
  std::shared_ptr<LMOInstallationsItem> unregistered() {
    auto item = LMOInstallationsItem::initWithAppID("1:123:ios:abc", "__LMOAPP_DEFAULT");
    item->lumoInstallationID = "dFIDsentByTheClient000";
    item->registrationStatus = LMOInstallationsRegistrationStatus::Unregistered;
    return item;
  }
  std::shared_ptr<LMOInstallationsItem> registered() {
    auto item = unregistered();
    item->refreshToken = "refresh-1";
    item->authToken = std::make_shared<LMOInstallationsStoredAuthToken>();
    item->authToken->setToken("old");
    item->authToken->setExpirationDate(1);
    item->registrationStatus = LMOInstallationsRegistrationStatus::Registered;
    return item;
  }
  std::string registerPath() const {
    return std::string("/v1/projects/") + kProject + "/installations/";
  }

  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<LMOInstallationsAPIService> service_;
};

TEST_F(LMOInstallationsAPIServiceTest, RegisterSendsTheRequestAndParsesTheRegisteredRecord) {
  server_->server().Post(registerPath(), [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"name":"x","fid":"eServerAssignedFID0000","refreshToken":"refresh-1",)"
                      R"("authToken":{"token":"auth-1","expiresIn":"604800s"}})",
                      "application/json");
  });
  start();
  auto item = unregistered();
  item->IIDDefaultToken = "legacy-token";
  auto promise = service_->registerInstallation(item);
  ASSERT_TRUE(settle(promise));
  ASSERT_TRUE(promise->isFulfilled()) << promise->error()->description();
  auto result = promise->value().objectAs<LMOInstallationsItem>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lumoInstallationID, "eServerAssignedFID0000");
  EXPECT_EQ(result->refreshToken, "refresh-1");
  EXPECT_EQ(result->authToken->token(), "auth-1");
  EXPECT_EQ(result->authToken->expirationDate(), clock().now() + 604800);
  EXPECT_EQ(result->registrationStatus, LMOInstallationsRegistrationStatus::Registered);
  EXPECT_FALSE(result->IIDDefaultToken);
  EXPECT_EQ(result->appID(), "1:123:ios:abc");

  auto received = server_->received();
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-Veltro-Api-Key"), kAPIKey);
  EXPECT_EQ(request.header("X-Ios-Bundle-Identifier"), "com.tavo.tests");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_FALSE(request.header("X-lumo-client").empty());
  const std::string heartbeat = request.header("X-lumo-client-log-type");
  EXPECT_TRUE(heartbeat == "0" || heartbeat == "1" || heartbeat == "2" || heartbeat == "3")
      << heartbeat;
  EXPECT_EQ(request.header("x-veltro-lis-ios-iid-migration-auth"), "legacy-token");
  EXPECT_EQ(platform::parseJson(request.body),
            Value(Value::Dictionary{{"fid", Value("dFIDsentByTheClient000")},
                                    {"authVersion", Value("LIS_v2")},
                                    {"appId", Value("1:123:ios:abc")},
                                    {"sdkVersion", Value("i:8.10.0")}}));
}

TEST_F(LMOInstallationsAPIServiceTest, RegisterAnswersAreParsedStrictly) {
  struct Case {
    std::string body;
    std::string reason;  // empty: success keeping the FID that was sent
  };
  const std::vector<Case> cases = {
      {R"({"refreshToken":"r","authToken":{"token":"t","expiresIn":"60s"}})", ""},
      {R"({"refreshToken":"r","authToken":"t"})",
       "A required response field with name authToken is missing"},
      {R"({"refreshToken":"","authToken":{"token":"t","expiresIn":"60s"}})",
       "A required response field with name refreshToken is missing"},
      {R"({"refreshToken":"r","authToken":{"expiresIn":"60s"}})",
       "A required response field with name authToken.token is missing"},
      {R"({"refreshToken":"r","authToken":{"token":"t","expiresIn":7}})",
       "A required response field with name authToken.expiresIn is missing"},
      {R"(["not an object"])", "Failed to serialize JSON data."},
  };
  std::atomic<size_t> index{0};
  server_->server().Post(registerPath(), [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(cases[index.load()].body, "application/json");
  });
  start();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].body);
    index = i;
    auto promise = service_->registerInstallation(unregistered());
    ASSERT_TRUE(settle(promise));
    if (cases[i].reason.empty()) {
      ASSERT_TRUE(promise->isFulfilled());
      EXPECT_EQ(promise->value().objectAs<LMOInstallationsItem>()->lumoInstallationID,
                "dFIDsentByTheClient000");
    } else {
      ASSERT_TRUE(promise->isRejected());
      EXPECT_EQ(promise->error()->domain(), lmoinst::kErrorDomain);
      EXPECT_EQ(promise->error()->userInfo().at(platform::kLocalizedFailureReasonKey),
                Value(cases[i].reason));
    }
  }
}

TEST_F(LMOInstallationsAPIServiceTest, AnInvalidRecordIsNotSent) {
  start();
  auto item = unregistered();
  item->lumoInstallationID.reset();
  auto promise = service_->registerInstallation(item);
  ASSERT_TRUE(settle(promise));
  ASSERT_TRUE(promise->isRejected());
  EXPECT_EQ(
      promise->error()->userInfo().at(platform::kLocalizedFailureReasonKey),
      Value("LMOInstallationsItem validation errors: `lumoInstallationID` must not be empty"));
  EXPECT_TRUE(server_->arrived().empty());
}

TEST_F(LMOInstallationsAPIServiceTest, ExpiresInIsAPlainDecimalFollowedByOneUnitCharacter) {
  struct Case {
    std::string expiresIn;
    std::optional<double> seconds;  // none: refused as an invalid answer
  };
  const std::vector<Case> cases = {
      {"3600s", 3600},
      {"3600", 360},  // the last character is dropped whatever it is
      {"s", 0},
      {"1.5s", 1.5},
      {"007s", 7},
      // Not a plain decimal: infinities and NaN would never be refreshed, hexadecimal and
      // exponents read as something the service did not say.
      {"infs", std::nullopt},
      {"nans", std::nullopt},
      {"INFINITYs", std::nullopt},
      {"0x10s", std::nullopt},
      {"1e3s", std::nullopt},
      {"-5s", std::nullopt},
      {"+5s", std::nullopt},
      {" 5s", std::nullopt},
      {"5 s", std::nullopt},
      {"5.s", std::nullopt},
      {".5s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"abcs", std::nullopt},
      {"12abcs", std::nullopt},
      {"1" + std::string(400, '0') + "s", std::nullopt},  // too large to be a finite number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    const std::string json = R"({"token":"t","expiresIn":")" + c.expiresIn + R"("})";
    platform::ErrorPtr error;
    auto token = LMOInstallationsItem::authTokenWithGenerateTokenAPIJSONData(
        platform::Bytes(json.begin(), json.end()), 1000, &error);
    if (c.seconds) {
      ASSERT_TRUE(token) << error->description();
      EXPECT_EQ(token->expirationDate(), 1000 + *c.seconds);
      EXPECT_EQ(token->status(), LMOInstallationsAuthTokenStatus::TokenOK);
    } else {
      EXPECT_FALSE(token);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), lmoinst::kErrorDomain);
      EXPECT_EQ(error->userInfo().at(platform::kLocalizedFailureReasonKey),
                Value("A required response field with name authToken.expiresIn is missing"));
    }
  }
}

TEST_F(LMOInstallationsAPIServiceTest, ARegisterAnswerWithAnEndlessExpiryIsRefused) {
  server_->server().Post(registerPath(), [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"refreshToken":"r","authToken":{"token":"t","expiresIn":"infs"}})",
                      "application/json");
  });
  start();
  auto promise = service_->registerInstallation(unregistered());
  ASSERT_TRUE(settle(promise));
  ASSERT_TRUE(promise->isRejected());
  EXPECT_EQ(promise->error()->userInfo().at(platform::kLocalizedFailureReasonKey),
            Value("A required response field with name authToken.expiresIn is missing"));
}

TEST_F(LMOInstallationsAPIServiceTest, DebugLinesNeverCarryTheSecrets) {
  const std::string apiKey = "AIzaSECRETKEY-abcdefghijklmnopqrstuvwx";
  const std::string refreshToken = "refresh-SECRET-0123456789abcdef";
  const std::string authToken = "auth-SECRET-0123456789abcdef";
  const std::string freshToken = "fresh-SECRET-0123456789abcdef";
  const std::string migrationToken = "legacy-SECRET-0123456789abcdef";
  server_->server().Post(registerPath(), [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"refreshToken":")" + refreshToken + R"(", "authToken" : {"token":  ")" +
                          authToken + R"(","expiresIn":"60s"}})",
                      "application/json");
  });
  server_->server().Post(".*/authTokens:generate", [&](const httplib::Request&,
                                                       httplib::Response& reply) {
    reply.set_content(R"({"token":")" + freshToken + R"(","expiresIn":"60s"})", "application/json");
  });
  // An error answer that echoes what it was sent.
  server_->server().Delete(".*", [&](const httplib::Request&, httplib::Response& reply) {
    reply.status = 409;
    reply.set_content(R"({"error":{"refreshToken":")" + refreshToken + R"("}})",
                      "application/json");
  });
  server_->start();
  LMOInstallationsAPIService::setServiceBaseURL(server_->url(""));
  LMOInstallationsAPIService::setTrustedCAFile(server_->certificateFile());
  auto service = LMOInstallationsAPIService::initWithAPIKey(apiKey, kProject);
  VTULoggerSetMaximumLevel(kVTULoggerLevelDebug);
  vtu::testing::startCapturingLines();

  auto item = unregistered();
  item->IIDDefaultToken = migrationToken;
  auto registration = service->registerInstallation(item);
  ASSERT_TRUE(settle(registration));
  ASSERT_TRUE(registration->isFulfilled()) << registration->error()->description();
  auto registered = registration->value().objectAs<LMOInstallationsItem>();
  EXPECT_EQ(registered->refreshToken, refreshToken);  // only the log lines are redacted
  EXPECT_EQ(registered->authToken->token(), authToken);
  auto refresh = service->refreshAuthTokenForInstallation(registered);
  ASSERT_TRUE(settle(refresh));
  ASSERT_TRUE(refresh->isFulfilled());
  auto deletion = service->deleteInstallation(registered);
  ASSERT_TRUE(settle(deletion));
  ASSERT_TRUE(deletion->isRejected());
  // The service did get every secret.
  auto received = server_->received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].header("X-Veltro-Api-Key"), apiKey);
  EXPECT_EQ(received[0].header("x-veltro-lis-ios-iid-migration-auth"), migrationToken);
  EXPECT_EQ(received[1].header("Authorization"), "LIS_v2 " + refreshToken);

  vtu::testing::flushLoggingQueue();
  std::vector<std::string> lines;
  for (const auto& line : vtu::testing::capturedLines()) lines.push_back(line.line);
  auto linesWith = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  // Requests, answers and the unexpected answer are still logged, with their headers.
  EXPECT_EQ(linesWith("[I-LIS001001]"), 3u);
  EXPECT_EQ(linesWith("[I-LIS001003]"), 3u);
  EXPECT_EQ(linesWith("[I-LIS001004]"), 1u);
  EXPECT_GE(linesWith("X-Veltro-Api-Key"), 3u);
  EXPECT_GE(linesWith("x-veltro-lis-ios-iid-migration-auth"), 1u);
  EXPECT_GE(linesWith("Authorization"), 2u);
  EXPECT_GE(linesWith("refreshToken"), 2u);
  // No secret, nor more than a short prefix of one.
  for (const std::string& secret : {apiKey, refreshToken, authToken, freshToken, migrationToken}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(linesWith(secret.substr(0, 8)), 0u);
    EXPECT_EQ(linesWith("SECRET"), 0u);
  }
}

// The parser reads member names with their escapes decoded, so the debug lines must know a token
// member however its name is written.
TEST_F(LMOInstallationsAPIServiceTest, DebugLinesRedactTokensWhateverEscapesTheirNamesUse) {
  const std::string refreshToken = "refresh-HIDDEN-0123456789abcdef";
  const std::string authToken = "auth-HIDDEN-0123456789abcdef";
  server_->server().Post(registerPath(), [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"refresh\u0054oken" :")" + refreshToken +
                          R"(","auth\u0054oken":{"\u0074\u006fken":")" + authToken +
                          R"(","expiresIn":"60s"},"note":"\"token\" is no member"})",
                      "application/json");
  });
  start();
  VTULoggerSetMaximumLevel(kVTULoggerLevelDebug);
  vtu::testing::startCapturingLines();
  auto registration = service_->registerInstallation(unregistered());
  ASSERT_TRUE(settle(registration));
  ASSERT_TRUE(registration->isFulfilled()) << registration->error()->description();
  auto registered = registration->value().objectAs<LMOInstallationsItem>();
  // The service's names were read as the token members.
  EXPECT_EQ(registered->refreshToken, refreshToken);
  EXPECT_EQ(registered->authToken->token(), authToken);

  vtu::testing::flushLoggingQueue();
  std::size_t answers = 0;
  for (const auto& captured : vtu::testing::capturedLines()) {
    SCOPED_TRACE(captured.line);
    if (captured.line.find("[I-LIS001003]") != std::string::npos) ++answers;
    EXPECT_EQ(captured.line.find("HIDDEN"), std::string::npos);
  }
  EXPECT_EQ(answers, 1u);
}

TEST_F(LMOInstallationsAPIServiceTest, IdentifiersInThePathAreEscapedSegments) {
  std::mutex mutex;
  std::vector<std::string> targets;
  auto record = [&](const httplib::Request& request, httplib::Response& reply) {
    std::lock_guard lock(mutex);
    targets.push_back(request.target);
    reply.set_content(R"({"token":"t","expiresIn":"60s"})", "application/json");
  };
  server_->server().Post(".*", record);
  server_->server().Delete(".*", record);
  start();
  // A server-assigned FID (or a project) with characters that would change the request's path,
  // query or fragment.
  struct Case {
    std::string projectID;
    std::string fid;
    std::string escapedProject;
    std::string escapedFID;
  };
  const std::vector<Case> cases = {
      {kProject, "a/b?c=d#e", kProject, "a%2Fb%3Fc%3Dd%23e"},
      {kProject, "..", kProject, "%2E%2E"},
      {kProject, ".", kProject, "%2E"},
      {"p/../q", "dFID-_.~9", "p%2F..%2Fq", "dFID-_.~9"},
      {kProject, "with space%", kProject, "with%20space%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fid);
    {
      std::lock_guard lock(mutex);
      targets.clear();
    }
    auto service = LMOInstallationsAPIService::initWithAPIKey(kAPIKey, c.projectID);
    auto item = registered();
    item->lumoInstallationID = c.fid;
    auto refresh = service->refreshAuthTokenForInstallation(item);
    ASSERT_TRUE(settle(refresh));
    EXPECT_TRUE(refresh->isFulfilled());
    auto deletion = service->deleteInstallation(item);
    ASSERT_TRUE(settle(deletion));
    EXPECT_TRUE(deletion->isFulfilled());
    auto registration = service->registerInstallation(unregistered());
    ASSERT_TRUE(settle(registration));
    std::lock_guard lock(mutex);
    const std::string base = "/v1/projects/" + c.escapedProject + "/installations/";
    EXPECT_EQ(targets, (std::vector<std::string>{base + c.escapedFID + "/authTokens:generate",
                                                 base + c.escapedFID + "/", base}));
  }
}

TEST_F(LMOInstallationsAPIServiceTest, TokenAndDeleteRequestsCarryTheRefreshToken) {
  const std::string base =
      std::string("/v1/projects/") + kProject + "/installations/dFIDsentByTheClient000";
  server_->server().Post(
      base + "/authTokens:generate", [](const httplib::Request&, httplib::Response& reply) {
        reply.set_content(R"({"token":"new-token","expiresIn":"3600s"})", "application/json");
      });
  server_->server().Delete(base + "/", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("{}", "application/json");
  });
  start();
  auto item = registered();
  auto refresh = service_->refreshAuthTokenForInstallation(item);
  ASSERT_TRUE(settle(refresh));
  ASSERT_TRUE(refresh->isFulfilled()) << refresh->error()->description();
  auto refreshed = refresh->value().objectAs<LMOInstallationsItem>();
  EXPECT_NE(refreshed, item);
  EXPECT_EQ(refreshed->authToken->token(), "new-token");
  EXPECT_EQ(item->authToken->token(), "old");  // the given record is left alone
  EXPECT_EQ(refreshed->refreshToken, "refresh-1");

  auto deletion = service_->deleteInstallation(item);
  ASSERT_TRUE(settle(deletion));
  ASSERT_TRUE(deletion->isFulfilled());
  EXPECT_EQ(deletion->value().objectAs<LMOInstallationsItem>(), item);

  auto received = server_->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].header("Authorization"), "LIS_v2 refresh-1");
  EXPECT_EQ(platform::parseJson(received[0].body),
            Value(Value::Dictionary{
                {"installation", Value(Value::Dictionary{{"sdkVersion", Value("i:8.10.0")}})}}));
  EXPECT_EQ(received[1].method, "DELETE");
  EXPECT_EQ(received[1].header("Authorization"), "LIS_v2 refresh-1");
  EXPECT_EQ(received[1].body, "{}");
}

// The key, the refresh token and the legacy token go only to the service's own origin: a
// register answered 307 or a token request answered 303 with another origin (another port) gets
// there without them; within the origin they are kept.
TEST_F(LMOInstallationsAPIServiceTest, RedirectsToAnotherOriginLeaveTheSecretsBehind) {
  LoopbackServer other(LoopbackServer::SameCertificateAs{*server_});
  const std::string tokenPath = registerPath() + "dFIDsentByTheClient000/authTokens:generate";
  auto registerAnswer = [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"refreshToken":"refresh-2","authToken":{"token":"t","expiresIn":"60s"}})",
                      "application/json");
  };
  auto tokenAnswer = [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"token":"fresh","expiresIn":"60s"})", "application/json");
  };
  for (LoopbackServer* landing : {server_.get(), &other}) {
    landing->server().Post("/landing/register", registerAnswer);
    landing->server().Get("/landing/token", tokenAnswer);
  }
  bool away = false;
  server_->server().Post(registerPath(), [&](const httplib::Request&, httplib::Response& reply) {
    reply.status = 307;
    reply.set_header("Location", (away ? other : *server_).url("/landing/register"));
  });
  server_->server().Post(tokenPath, [&](const httplib::Request&, httplib::Response& reply) {
    reply.status = 303;
    reply.set_header("Location", (away ? other : *server_).url("/landing/token"));
  });
  // The other origin presents the same trusted certificate: a server the client would trust.
  other.start();
  start();

  for (bool toOther : {false, true}) {
    SCOPED_TRACE(toOther ? "another origin" : "same origin");
    away = toOther;
    auto& landing = toOther ? other : *server_;
    auto item = unregistered();
    item->IIDDefaultToken = "legacy-token";
    auto registration = service_->registerInstallation(item);
    ASSERT_TRUE(settle(registration));
    ASSERT_TRUE(registration->isFulfilled()) << registration->error()->description();
    auto refresh = service_->refreshAuthTokenForInstallation(registered());
    ASSERT_TRUE(settle(refresh));
    ASSERT_TRUE(refresh->isFulfilled()) << refresh->error()->description();
    EXPECT_EQ(refresh->value().objectAs<LMOInstallationsItem>()->authToken->token(), "fresh");

    std::vector<platform::testing::ReceivedRequest> landed;
    for (const auto& request : landing.received()) {
      if (request.path.rfind("/landing/", 0) == 0) landed.push_back(request);
    }
    ASSERT_EQ(landed.size(), 2u);
    const auto& registerLanded = landed[landed.size() - 2];
    const auto& tokenLanded = landed.back();
    EXPECT_EQ(registerLanded.path, "/landing/register");
    EXPECT_EQ(tokenLanded.path, "/landing/token");
    EXPECT_EQ(registerLanded.header("X-Ios-Bundle-Identifier"), "com.tavo.tests");
    if (toOther) {
      for (const auto& request : other.received()) {
        EXPECT_FALSE(request.hasHeader("X-Veltro-Api-Key"));
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("x-veltro-lis-ios-iid-migration-auth"));
        EXPECT_EQ(request.body.find("refresh-1"), std::string::npos);
      }
    } else {
      EXPECT_EQ(registerLanded.header("X-Veltro-Api-Key"), kAPIKey);
      EXPECT_EQ(registerLanded.header("x-veltro-lis-ios-iid-migration-auth"), "legacy-token");
      EXPECT_EQ(tokenLanded.header("Authorization"), "LIS_v2 refresh-1");
    }
  }
  other.stop();
}

// Every request follows redirects as the session decides them, on their status and header
// fields: one whose body is cut short leads to the real answer. One that would take the request
// into the clear is refused before anything is sent there, a transport error that is no HTTP
// answer and so no back-off event.
TEST_F(LMOInstallationsAPIServiceTest, RedirectsAreFollowedFromTheirHeaderFieldsButNeverToHttp) {
  LoopbackServer plain;
  plain.server().Post(".*", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("{}", "application/json");
  });
  plain.server().Delete(".*", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("{}", "application/json");
  });
  plain.start();
  const std::string tokenPath = registerPath() + "dFIDsentByTheClient000/authTokens:generate";
  const std::string deletePath = registerPath() + "dFIDsentByTheClient000/";
  bool toHttp = false;
  auto cutRedirect = [&](int status, const std::string& landing) {
    return [&, status, landing](const httplib::Request&, httplib::Response& reply) {
      reply.status = status;
      reply.set_header("Location", (toHttp ? plain.url(landing) : server_->url(landing)));
      reply.set_content_provider(1000, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;  // drops the connection
                                   sink.write("moved", 5);
                                   return true;
                                 });
    };
  };
  server_->server().Post(registerPath(), cutRedirect(307, "/landing/register"));
  server_->server().Post(tokenPath, cutRedirect(308, "/landing/token"));
  server_->server().Delete(deletePath, cutRedirect(301, "/landing/delete"));
  server_->server().Post("/landing/register", [](const httplib::Request&,
                                                 httplib::Response& reply) {
    reply.set_content(R"({"refreshToken":"refresh-2","authToken":{"token":"t","expiresIn":"60s"}})",
                      "application/json");
  });
  server_->server().Post("/landing/token", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(R"({"token":"fresh","expiresIn":"60s"})", "application/json");
  });
  server_->server().Delete("/landing/delete",
                           [](const httplib::Request&, httplib::Response& reply) {
                             reply.set_content("{}", "application/json");
                           });
  start();

  struct Case {
    const char* name;
    std::function<PRMPromisePtr()> send;
  };
  const std::vector<Case> cases = {
      {"register", [&] { return service_->registerInstallation(unregistered()); }},
      {"auth token", [&] { return service_->refreshAuthTokenForInstallation(registered()); }},
      {"delete", [&] { return service_->deleteInstallation(registered()); }},
  };
  for (bool downgrade : {false, true}) {
    toHttp = downgrade;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (downgrade ? " to http" : " cut short"));
      auto promise = c.send();
      ASSERT_TRUE(settle(promise));
      if (!downgrade) {
        ASSERT_TRUE(promise->isFulfilled()) << promise->error()->description();
        continue;
      }
      ASSERT_TRUE(promise->isRejected());
      EXPECT_EQ(promise->error()->domain(), platform::kURLErrorDomain);
      EXPECT_EQ(promise->error()->code(), platform::kURLErrorInsecureRedirect);
      EXPECT_FALSE(std::dynamic_pointer_cast<const LMOInstallationsHTTPError>(promise->error()));
    }
  }
  std::vector<std::string> landed;
  for (const auto& request : server_->received()) {
    if (request.path.rfind("/landing/", 0) == 0) landed.push_back(request.path);
  }
  EXPECT_EQ(landed,
            (std::vector<std::string>{"/landing/register", "/landing/token", "/landing/delete"}));
  EXPECT_TRUE(plain.arrived().empty());
  plain.stop();
}

TEST_F(LMOInstallationsAPIServiceTest, A500IsRetriedOnceAfterOneSecondOtherStatusesAreNot) {
  struct Case {
    std::vector<int> statuses;
    bool succeeds;
    size_t requests;
    long finalStatus;
  };
  const std::vector<Case> cases = {
      {{500, 200}, true, 2, 200},
      {{500, 500}, false, 2, 500},
      {{503}, false, 1, 503},
      {{401}, false, 1, 401},
  };
  std::atomic<size_t> answered{0};
  std::vector<int> statuses;
  std::mutex mutex;
  server_->server().Delete(".*", [&](const httplib::Request&, httplib::Response& reply) {
    std::lock_guard lock(mutex);
    reply.status = statuses[std::min(answered.load(), statuses.size() - 1)];
    reply.set_content(reply.status == 200 ? "{}" : "{\"error\":\"busy\"}", "application/json");
    ++answered;
  });
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statuses.front());
    {
      std::lock_guard lock(mutex);
      statuses = c.statuses;
      answered = 0;
    }
    auto promise = service_->deleteInstallation(registered());
    ASSERT_TRUE(pumpUntil([&] { return answered.load() >= 1; }));
    if (c.requests == 2) {
      // The second attempt waits for one second on the clock.
      ASSERT_TRUE(pumpUntil([&] {
        return !promise->isPending() || answered.load() > 1 || (clock().advance(0.25), false);
      }));
    }
    ASSERT_TRUE(settle(promise));
    EXPECT_EQ(answered.load(), c.requests);
    EXPECT_EQ(promise->isFulfilled(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_TRUE(LMOInstallationsErrorUtil::isAPIError(promise->error(), c.finalStatus));
      EXPECT_EQ(promise->error()->code(), 0);
      EXPECT_EQ(promise->error()->domain(), lmoinst::kErrorDomain);
      EXPECT_NE(promise->error()
                    ->userInfo()
                    .at(platform::kLocalizedFailureReasonKey)
                    .string()
                    ->find("HTTP status code: " + std::to_string(c.finalStatus)),
                std::string::npos);
    }
  }
}

TEST_F(LMOInstallationsAPIServiceTest, AnUntrustedServerOrNoServerIsATransportError) {
  start();
  // A session that does not trust the loopback certificate.
  LMOInstallationsAPIService::setTrustedCAFile({});
  auto untrusting = LMOInstallationsAPIService::initWithAPIKey(kAPIKey, kProject);
  auto promise = untrusting->deleteInstallation(registered());
  ASSERT_TRUE(settle(promise));
  ASSERT_TRUE(promise->isRejected());
  EXPECT_EQ(promise->error()->domain(), platform::kURLErrorDomain);
  auto wrapped = LMOInstallationsErrorUtil::publicDomainErrorWithError(promise->error());
  EXPECT_EQ(wrapped->domain(), lmoinst::kErrorDomain);
  EXPECT_EQ(wrapped->code(), 0);
}

// Behind a proxy, only the installations service at the end of the proxy's tunnel answers. A
// proxy that asks for credentials, fails or points elsewhere on CONNECT gives a transport error:
// nothing is sent anywhere else, no answer of the proxy's is parsed as the service's, and its
// 500 is not retried as the service's would be.
TEST_F(LMOInstallationsAPIServiceTest, BehindAProxyOnlyTheServiceAnswers) {
  const std::string registered =
      R"({"name":"x","fid":"eServerAssignedFID0000","refreshToken":"refresh-1",)"
      R"("authToken":{"token":"auth-1","expiresIn":"604800s"}})";
  std::filesystem::create_directories(home() / "service");
  LoopbackServer service(home() / "service", "DNS:installations.test,IP:127.0.0.1");
  service.server().Post(registerPath(), [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(registered, "application/json");
  });
  service.start();
  LoopbackServer elsewhere(LoopbackServer::SameCertificateAs{service});
  elsewhere.server().Post(".*", [&](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(registered, "application/json");
  });
  elsewhere.start();
  LMOInstallationsAPIService::setServiceBaseURL("https://installations.test:" +
                                                std::to_string(service.port()));
  LMOInstallationsAPIService::setTrustedCAFile(service.certificateFile());
  auto api = LMOInstallationsAPIService::initWithAPIKey(kAPIKey, kProject);

  struct Case {
    const char* name;
    platform::testing::ProxyReply reply;
    bool registers;
  };
  const std::vector<Case> cases = {
      {"asks for credentials",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"},
       false},
      {"fails", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}, false},
      {"points elsewhere with 307",
       {"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.url(registerPath()) +
        "\r\nContent-Length: 0\r\n\r\n"},
       false},
      {"tunnels to the service",
       {"HTTP/1.1 200 Connection established\r\n\r\n", service.port()},
       true},
  };
  platform::testing::ScriptedProxy proxy;
  platform::testing::ProxyEnvironment environment(proxy.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.answerWith(c.reply);
    const size_t before = proxy.requests().size();
    auto promise = api->registerInstallation(unregistered());
    ASSERT_TRUE(settle(promise));
    EXPECT_EQ(proxy.requests().size(), before + 1);
    if (c.registers) {
      ASSERT_TRUE(promise->isFulfilled()) << promise->error()->description();
      EXPECT_EQ(promise->value().objectAs<LMOInstallationsItem>()->lumoInstallationID,
                "eServerAssignedFID0000");
      continue;
    }
    ASSERT_TRUE(promise->isRejected());
    EXPECT_EQ(promise->error()->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(promise->error()->code(), platform::kURLErrorCannotConnectToHost);
    EXPECT_FALSE(std::dynamic_pointer_cast<const LMOInstallationsHTTPError>(promise->error()));
    EXPECT_EQ(promise->error()->userInfo().count(platform::kURLErrorFailingResponseKey), 0u);
  }
  EXPECT_TRUE(elsewhere.arrived().empty());
  EXPECT_EQ(service.received().size(), 1u);
}

TEST_F(LMOInstallationsAPIServiceTest, BackoffWaitsGrowAndResetOnSuccess) {
  double now = 5000;
  LMOInstallationsBackoffController backoff([&] { return now; });
  EXPECT_TRUE(backoff.isNextRequestAllowed());
  platform::crypto::setRandomSourceForTesting(platform::crypto::deterministicRandomSource(7));
  for (long count = 1; count <= 12; ++count) {
    backoff.registerEvent(LMOInstallationsBackoffEvent::RecoverableFailure);
    auto data = backoff.lastEventData();
    EXPECT_EQ(data->eventCount(), count);
    const double base = std::min(std::pow(2.0, count), 1800.0);
    EXPECT_GE(data->backoffTimeInterval(), base);
    EXPECT_LT(data->backoffTimeInterval(), count >= 11 ? 1800.0001 : base + 1);
    EXPECT_FALSE(backoff.isNextRequestAllowed());
    now += data->backoffTimeInterval() - 0.001;
    EXPECT_FALSE(backoff.isNextRequestAllowed());
    now += 0.002;
    EXPECT_TRUE(backoff.isNextRequestAllowed());
  }
  backoff.registerEvent(LMOInstallationsBackoffEvent::Success);
  EXPECT_TRUE(backoff.isNextRequestAllowed());
  backoff.registerEvent(LMOInstallationsBackoffEvent::RecoverableFailure);
  EXPECT_EQ(backoff.lastEventData()->eventCount(), 1);

  backoff.registerEvent(LMOInstallationsBackoffEvent::UnrecoverableFailure);
  now += 86399;
  EXPECT_FALSE(backoff.isNextRequestAllowed());
  now += 1;
  EXPECT_TRUE(backoff.isNextRequestAllowed());
  platform::crypto::setRandomSourceForTesting(nullptr);
}

}  // namespace
