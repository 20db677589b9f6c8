#include "installations/LMOInstallations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/LMOApp.h"
#include "core/LMOComponentContainer.h"
#include "core/LMOOptions.h"
#include "installations/LMOInstallationsConstants.h"
#include "installations/LMOInstallationsErrorUtil.h"
#include "installations/LMOInstallationsIIDStore.h"
#include "installations/LMOInstallationsIIDTokenStore.h"
#include "installations/tests/InstallationsTestSupport.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/network/tests/LoopbackServer.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/KeyedArchiver.h"
#include "platform/testing/UnreadableFile.h"
#include "utilities/logger/VTULogger.h"

namespace {

using platform::Bytes;
using platform::Value;
using platform::testing::LoopbackServer;

constexpr const char* kAPIKey = "AIzaSyB-abcdefghijklmnopqrstuvwxyz01234";
constexpr const char* kProject = "tavo-project";
constexpr const char* kAppID = "1:123:ios:abc";

// The record the legacy library archived.
class LegacyTokenInfo : public platform::runtime::RootObject, public platform::SecureCoding {
 public:
  explicit LegacyTokenInfo(std::string token) : token_(std::move(token)) {}
  std::string className() const override { return "LMOInstanceIDTokenInfo"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeString(token_, "token");
  }

 private:
  std::string token_;
};

// The installations service: answers register, token and delete; statuses can be queued.
class FakeService {
 public:
  explicit FakeService(const std::filesystem::path& dir) : server_(dir) {
    server_.server().Post(
        R"(/v1/projects/[^/]+/installations/)",
        [this](const httplib::Request& request, httplib::Response& reply) {
          if (answerStatus(reply)) return;
          Value body = platform::parseJson(request.body);
          const std::string fid = assignedFID_.empty() ? *body["fid"].string() : assignedFID_;
          reply.set_content(R"({"fid":")" + fid + R"(","refreshToken":"refresh-)" + fid +
                                R"(","authToken":{"token":"auth-1","expiresIn":"604800s"}})",
                            "application/json");
        });
    server_.server().Post(R"(/v1/projects/[^/]+/installations/[^/]+/authTokens:generate)",
                          [this](const httplib::Request&, httplib::Response& reply) {
                            if (answerStatus(reply)) return;
                            reply.set_content(R"({"token":"auth-fresh","expiresIn":"604800s"})",
                                              "application/json");
                          });
    server_.server().Delete(R"(/v1/projects/[^/]+/installations/[^/]+/)",
                            [this](const httplib::Request&, httplib::Response& reply) {
                              if (answerStatus(reply)) return;
                              reply.set_content("{}", "application/json");
                            });
    server_.start();
    LMOInstallationsAPIService::setServiceBaseURL(server_.url(""));
    LMOInstallationsAPIService::setTrustedCAFile(server_.certificateFile());
  }
  void queueStatus(int status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  // Every later request is answered with this status (0: answer normally again).
  void answerEverythingWith(int status) {
    std::lock_guard lock(mutex_);
    permanentStatus_ = status;
  }
  void setAssignedFID(std::string fid) { assignedFID_ = std::move(fid); }
  // The body of the error answers (empty: a small JSON error object).
  void setErrorBody(std::string body) {
    std::lock_guard lock(mutex_);
    errorBody_ = std::move(body);
  }
  std::vector<platform::testing::ReceivedRequest> received() const { return server_.received(); }
  size_t count(const std::string& method, const std::string& suffix) const {
    size_t n = 0;
    for (const auto& r : server_.received()) {
      if (r.method == method && r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++n;
      }
    }
    return n;
  }

 private:
  bool answerStatus(httplib::Response& reply) {
    std::lock_guard lock(mutex_);
    if (permanentStatus_ != 0) {
      reply.status = permanentStatus_;
    } else if (statuses_.empty()) {
      return false;
    } else {
      reply.status = statuses_.front();
      statuses_.erase(statuses_.begin());
    }
    reply.set_content(errorBody_.empty()
                          ? R"({"error":{"code":)" + std::to_string(reply.status) + "}}"
                          : errorBody_,
                      "application/json");
    return true;
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<int> statuses_;
  int permanentStatus_ = 0;
  std::string assignedFID_;
  std::string errorBody_;
};

class LMOInstallationsTest : public lmoinst::testing::InstallationsTest {
 protected:
  void SetUp() override {
    InstallationsTest::SetUp();
    service_ = std::make_unique<FakeService>(home());
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(
        lmoinst::kIDDidChangeNotification, Value(), nullptr,
        [this](const platform::Notification& note) {
          std::lock_guard lock(mutex_);
          notifications_.push_back(note.userInfo);
        });
  }
  std::shared_ptr<LMOOptions> options(const std::string& apiKey = kAPIKey) {
    auto options = LMOOptions::initWithVeltroAppID(kAppID, "sender-42");
    options->setAPIKey(apiKey);
    options->setProjectID(std::string(kProject));
    return options;
  }
  std::shared_ptr<LMOInstallations> make(const std::string& appName) {
    return LMOInstallations::initWithAppOptions(options(), appName);
  }
  std::optional<std::string> fetchFID(LMOInstallations& installations) {
    bool done = false;
    std::optional<std::string> fid;
    installations.installationIDWithCompletion(
        [&](const std::optional<std::string>& value, const platform::ErrorPtr& error) {
          EXPECT_FALSE(error) << error->description();
          fid = value;
          done = true;
        });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return fid;
  }
  std::pair<std::shared_ptr<LMOInstallationsAuthTokenResult>, platform::ErrorPtr> fetchToken(
      LMOInstallations& installations, bool force = false) {
    bool done = false;
    std::pair<std::shared_ptr<LMOInstallationsAuthTokenResult>, platform::ErrorPtr> out;
    installations.authTokenForcingRefresh(
        force, [&](const std::shared_ptr<LMOInstallationsAuthTokenResult>& result,
                   const platform::ErrorPtr& error) {
          out = {result, error};
          done = true;
        });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  }
  platform::ErrorPtr deleteInstallation(LMOInstallations& installations) {
    bool done = false;
    platform::ErrorPtr out;
    installations.deleteWithCompletion([&](const platform::ErrorPtr& error) {
      out = error;
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  }
  std::shared_ptr<LMOInstallationsItem> stored(const std::string& appName,
                                               const std::string& appID = kAppID) {
    auto read = LMOInstallationsStore::initWithSecureStorage(
                    VTUKeychainStorage::initWithService(lmoinst::kKeychainService), std::nullopt)
                    ->installationForAppID(appID, appName);
    EXPECT_TRUE(settle(read));
    return read->isFulfilled() ? read->value().objectAs<LMOInstallationsItem>() : nullptr;
  }
  size_t notificationCount() {
    std::lock_guard lock(mutex_);
    return notifications_.size();
  }
  void installLegacyIdentity(const Bytes& publicKey, const std::string& token) {
    auto dir = platform::SandboxHome::applicationSupport() / lmoinst::kIIDPlistDirectory;
    ASSERT_TRUE(platform::files::createDirectory(dir, true));
    auto plist = platform::serializePropertyList(
        Value(Value::Dictionary{{"|S|cre", Value("x")}, {"other", Value(1)}}),
        platform::PropertyListFormat::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(dir / lmoinst::kIIDPlistName, *plist));
    const std::string tag = std::string(lmoinst::kIIDPublicKeyTagPrefix) + "com.tavo.tests";
    ASSERT_EQ(platform::Keychain::shared().add(
                  {{platform::kSecClass, Value(platform::kSecClassKey)},
                   {platform::kSecAttrApplicationTag, Value::data(std::string_view(tag))},
                   {platform::kSecAttrKeyType, Value(platform::kSecAttrKeyTypeRSA)},
                   {platform::kSecValueData, Value::data(publicKey)}}),
              platform::errSecSuccess);
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(
        Value(std::make_shared<LegacyTokenInfo>(token)));
    ASSERT_TRUE(archive);
    auto query = LMOInstallationsIIDTokenStore("sender-42").IIDDefaultTokenDataKeychainQuery();
    query[platform::kSecValueData] = Value::data(*archive);
    ASSERT_EQ(platform::Keychain::shared().add(query), platform::errSecSuccess);
  }

  std::unique_ptr<FakeService> service_;
  platform::ObservationToken observation_;
  std::mutex mutex_;
  std::vector<Value::Dictionary> notifications_;
};

TEST_F(LMOInstallationsTest, TheLibraryRegistersWithTheAppCoreAtLoad) {
  auto registrants = LMOComponentContainer::registrants();
  auto* cls = platform::runtime::classNamed("LMOInstallations");
  ASSERT_NE(cls, nullptr);
  EXPECT_NE(std::find(registrants.begin(), registrants.end(), cls), registrants.end());
  auto components = LMOInstallations::componentsToRegister();
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0]->protocol().name(), "LMOInstallationsInstanceProvider");
  EXPECT_EQ(components[0]->instantiationTiming(), LMOInstantiationTiming::AlwaysEager);
  EXPECT_NE(LMOApp::lumoUserAgent().find("lumo-install/"), std::string::npos);
}

TEST_F(LMOInstallationsTest, ConcurrentCallersShareOneNewFIDThenItIsRegisteredInTheBackground) {
  auto installations = make("second-app");
  std::vector<std::optional<std::string>> fids;
  for (int i = 0; i < 2; ++i) {
    installations->installationIDWithCompletion(
        [&](const std::optional<std::string>& fid, const platform::ErrorPtr&) {
          fids.push_back(fid);
        });
  }
  ASSERT_TRUE(pumpUntil([&] { return fids.size() == 2; }));
  ASSERT_TRUE(fids[0]);
  EXPECT_EQ(fids[0], fids[1]);
  EXPECT_EQ(fids[0]->size(), 22u);
  EXPECT_EQ(notificationCount(), 1u);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(notifications_[0].at(lmoinst::kAppNameKey), Value("second-app"));
  }
  // Registration follows without anybody asking for a token.
  ASSERT_TRUE(pumpUntil([&] {
    auto item = stored("second-app");
    return item && item->registrationStatus == LMOInstallationsRegistrationStatus::Registered;
  }));
  EXPECT_EQ(service_->count("POST", "/installations/"), 1u);
  EXPECT_EQ(stored("second-app")->lumoInstallationID, fids[0]);
  // A non-default app never looks at the legacy artefacts.
  for (const auto& call : platform::Keychain::shared().recordedCalls()) {
    EXPECT_NE(call.query.count(platform::kSecAttrApplicationTag), 1u);
  }
  EXPECT_EQ(fetchFID(*installations), fids[0]);
  EXPECT_EQ(notificationCount(), 1u);
}

// A damaged keychain file is kept aside, and the app then registers a new installation instead of
// failing every call with a keychain error.
TEST_F(LMOInstallationsTest, ADamagedKeychainFileIsSetAsideAndANewInstallationIsRegistered) {
  const auto path = platform::Keychain::storagePath();
  ASSERT_TRUE(platform::files::createDirectory(path.parent_path(), true));
  ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view("damaged"), nullptr, 0600));
  auto installations = make("second-app");
  auto fid = fetchFID(*installations);
  ASSERT_TRUE(fid);
  EXPECT_EQ(fid->size(), 22u);
  auto aside = path;
  aside += ".corrupt";
  EXPECT_EQ(platform::files::readTextFile(aside), "damaged");
  ASSERT_TRUE(pumpUntil([&] {
    auto item = stored("second-app");
    return item && item->registrationStatus == LMOInstallationsRegistrationStatus::Registered;
  }));
  EXPECT_EQ(stored("second-app")->lumoInstallationID, fid);
}

// An installation once handed out stays: a keychain, or a marker's defaults file (at a relaunch),
// that cannot be read for the moment fails the call with its error, whichever operation read it,
// and the next call reads the record again. Only a record that is not there makes a new one.
TEST_F(LMOInstallationsTest, AKeychainThatCannotBeReadNowFailsTheCallAndKeepsTheInstallation) {
  auto first = make("second-app");
  const auto fid = fetchFID(*first);
  ASSERT_TRUE(fid);
  ASSERT_TRUE(pumpUntil([&] {
    auto item = stored("second-app");
    return item && item->registrationStatus == LMOInstallationsRegistrationStatus::Registered;
  }));
  const size_t notifications = notificationCount();
  const size_t registrations = service_->count("POST", "/installations/");

  struct Row {
    const char* operation;
    platform::OSStatus status;  // refused with; 0: the read throws instead
    std::function<platform::ErrorPtr(LMOInstallations&)> call;
    // Instead: the marker's defaults file is a link to itself at a relaunch.
    bool markerUnreadable = false;
  };
  auto idCall = [&](LMOInstallations& installations) {
    bool done = false;
    platform::ErrorPtr out;
    installations.installationIDWithCompletion(
        [&](const std::optional<std::string>& value, const platform::ErrorPtr& error) {
          EXPECT_EQ(!value, !!error);
          out = error;
          done = true;
        });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  };
  auto tokenCall = [&](LMOInstallations& installations) {
    auto [token, error] = fetchToken(installations);
    EXPECT_EQ(!token, !!error);
    return error;
  };
  auto deleteCall = [&](LMOInstallations& installations) {
    return deleteInstallation(installations);
  };
  const std::vector<Row> rows = {
      {"installation ID", platform::errSecIO, idCall},
      {"installation ID", platform::errSecInteractionNotAllowed, idCall},
      {"auth token", platform::errSecIO, tokenCall},
      {"deletion", platform::errSecIO, deleteCall},
      {"installation ID", 0, idCall},
      {"auth token", 0, tokenCall},
      {"deletion", 0, deleteCall},
      {"installation ID", 0, idCall, true},
      {"auth token", 0, tokenCall, true},
      {"deletion", 0, deleteCall, true},
  };
  const auto markerFile = platform::SandboxHome::preferences() /
                          (std::string(lmoinst::kDefaultUserDefaultsSuite) + ".plist");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " " +
                 (row.markerUnreadable ? "marker unreadable" : std::to_string(row.status)));
    std::optional<platform::testing::UnreadableFile> unreadable;
    if (row.markerUnreadable) {
      // A relaunch: the defaults read the marker's file again.
      platform::UserDefaults::resetForTesting();
      unreadable.emplace(platform::testing::UnreadableFile::Cause::LinkLoop, markerFile);
    }
    auto fresh = make("second-app");
    platform::Keychain::shared().clearRecordedCalls();
    std::atomic<bool> thrown{false};
    if (row.status != 0) {
      platform::Keychain::shared().injectStatusForNextCall(row.status);
    } else if (!row.markerUnreadable) {
      platform::Keychain::shared().setCallHookForTesting([&](const platform::KeychainCall&) {
        if (!thrown.exchange(true)) throw std::runtime_error("keychain on fire");
      });
    }
    auto error = row.call(*fresh);
    platform::Keychain::shared().setCallHookForTesting(nullptr);
    unreadable.reset();
    ASSERT_TRUE(error) << "a record that could not be read is not replaced";
    auto calls = platform::Keychain::shared().recordedCalls();
    if (row.markerUnreadable) {
      EXPECT_EQ(error->domain(), lmoinst::kErrorDomain);
      EXPECT_NE(error->description().find(markerFile.string()), std::string::npos)
          << error->description();
      EXPECT_TRUE(calls.empty()) << "without its marker the keychain is not read at all";
    } else if (row.status != 0) {
      EXPECT_EQ(error->domain(), lmoinst::kErrorDomain);
      EXPECT_NE(
          error->description().find("SecItemCopyMatching (" + std::to_string(row.status) + ")"),
          std::string::npos)
          << error->description();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].function, "SecItemCopyMatching");
    } else {
      EXPECT_TRUE(thrown.load());
      EXPECT_NE(error->description().find("keychain on fire"), std::string::npos)
          << error->description();
    }
    for (const auto& call : calls) EXPECT_EQ(call.function, "SecItemCopyMatching");
    // The next call of the same object reads again, and so does another object.
    EXPECT_EQ(fetchFID(*fresh), fid);
    EXPECT_EQ(fetchFID(*make("second-app")), fid);
    auto item = stored("second-app");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->lumoInstallationID, fid);
    EXPECT_EQ(item->registrationStatus, LMOInstallationsRegistrationStatus::Registered);
  }
  EXPECT_EQ(notificationCount(), notifications) << "the installation never changed";
  EXPECT_EQ(service_->count("POST", "/installations/"), registrations);
}

// A stored record that no later read can make usable (bytes that do not decode as a record, a
// record that fails validation) is replaced by a new installation, as a missing one is.
TEST_F(LMOInstallationsTest, AStoredRecordThatCanNeverBeUsedIsReplaced) {
  const std::string key = LMOInstallationsItem::identifierWithAppID(kAppID, "second-app");
  struct Row {
    const char* what;
    std::function<void(LMOInstallationsStore&)> plant;
  };
  const std::vector<Row> rows = {
      {"bytes that are no archive",
       [&](LMOInstallationsStore& store) {
         ASSERT_TRUE(settle(store.setInstallationExists(true, key)));
         ASSERT_EQ(platform::Keychain::shared().add(
                       {{platform::kSecClass, Value(platform::kSecClassGenericPassword)},
                        {platform::kSecAttrService, Value(lmoinst::kKeychainService)},
                        {platform::kSecAttrAccount, Value(key)},
                        {platform::kSecValueData, Value::data(std::string_view("not a record"))}}),
                   platform::errSecSuccess);
       }},
      {"a registered record without tokens",
       [&](LMOInstallationsStore& store) {
         auto item = LMOInstallationsItem::initWithAppID(kAppID, "second-app");
         item->lumoInstallationID = "old-fid";
         item->registrationStatus = LMOInstallationsRegistrationStatus::Registered;
         auto save = store.saveInstallation(item);
         ASSERT_TRUE(settle(save));
         ASSERT_TRUE(save->isFulfilled());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto store = LMOInstallationsStore::initWithSecureStorage(
        VTUKeychainStorage::initWithService(lmoinst::kKeychainService), std::nullopt);
    ASSERT_TRUE(settle(store->removeInstallationForAppID(kAppID, "second-app")));
    row.plant(*store);
    const size_t before = notificationCount();
    auto fid = fetchFID(*make("second-app"));
    ASSERT_TRUE(fid);
    EXPECT_EQ(fid->size(), 22u);
    EXPECT_EQ(notificationCount(), before + 1);
    // Its registration follows in the background; the next row starts once it has been saved.
    ASSERT_TRUE(pumpUntil([&] {
      auto item = stored("second-app");
      return item && item->registrationStatus == LMOInstallationsRegistrationStatus::Registered;
    }));
    EXPECT_EQ(stored("second-app")->lumoInstallationID, fid);
  }
}

// The default app's first installation takes the legacy identity over; a keychain that cannot
// read the legacy key or token now, or a legacy marker file that cannot be read now, fails the
// call instead of dropping that identity for a new one.
TEST_F(LMOInstallationsTest, ALegacyIdentityThatCannotBeReadNowIsTakenOverAtTheNextCall) {
  const Bytes publicKey = {4, 2, 4, 2};
  installLegacyIdentity(publicKey, "legacy-token");
  const std::string legacyFID = LMOInstallationsIIDStore::IIDWithPublicKeyData(publicKey);
  // Which of the two legacy reads fails, the public key's or the token's, and how: the keychain
  // refuses it, or the read throws. The two run at once; the other one waits until the failing
  // one has taken the injected status. Or the legacy marker file cannot be read now.
  const std::string markerPath = LMOInstallationsIIDStore::plistPath().string();
  using Cause = platform::testing::UnreadableFile::Cause;
  const struct {
    bool keyFails;
    bool throws;
    std::optional<Cause> markerFails;  // instead: why the marker file cannot be read
    std::string reported;              // in the error the call fails with
  } rows[] = {{true, false, std::nullopt, "(-36)"},
              {false, false, std::nullopt, "(-36)"},
              {true, true, std::nullopt, "keychain on fire"},
              {false, true, std::nullopt, "keychain on fire"},
              {false, false, Cause::LinkLoop, markerPath},
              {false, false, Cause::Pipe, markerPath}};
  for (const auto& [keyFails, throws, markerFails, reported] : rows) {
    SCOPED_TRACE(markerFails
                     ? std::string("marker file: ") +
                           platform::testing::UnreadableFile::name(*markerFails)
                     : std::string(keyFails ? "public key" : "token") + (throws ? " throws" : ""));
    platform::Keychain::shared().clearRecordedCalls();
    std::atomic<int> refused{0};
    auto taken = [throws] {
      if (throws) return true;
      for (const auto& call : platform::Keychain::shared().recordedCalls()) {
        if (call.status == platform::errSecIO) return true;
      }
      return false;
    };
    platform::Keychain::shared().setCallHookForTesting([&](const platform::KeychainCall& call) {
      if (call.function != "SecItemCopyMatching") return;
      if (markerFails) return;
      const bool keyRead = call.query.at(platform::kSecClass) == Value(platform::kSecClassKey);
      const bool tokenRead = call.query.count(platform::kSecAttrGeneric) == 1;
      if (keyRead == keyFails && (keyRead || tokenRead)) {
        if (refused++ == 0) {
          if (throws) throw std::runtime_error("keychain on fire");
          platform::Keychain::shared().injectStatusForNextCall(platform::errSecIO);
        }
      } else if (keyRead || tokenRead) {
        for (int i = 0; i < 60000 && refused.load() == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (refused.load() == 1 && !taken()) std::this_thread::yield();
      }
    });
    std::optional<platform::testing::UnreadableFile> unreadable;
    if (markerFails) unreadable.emplace(*markerFails, LMOInstallationsIIDStore::plistPath());
    auto installations = make(lmoinst::kDefaultAppName);
    bool done = false;
    platform::ErrorPtr error;
    std::optional<std::string> fid;
    installations->installationIDWithCompletion(
        [&](const std::optional<std::string>& value, const platform::ErrorPtr& e) {
          fid = value;
          error = e;
          done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    platform::Keychain::shared().setCallHookForTesting(nullptr);
    unreadable.reset();
    EXPECT_EQ(refused.load(), markerFails ? 0 : 1);
    ASSERT_TRUE(error) << "took " << fid.value_or("nothing") << " instead of the legacy identity";
    EXPECT_FALSE(fid);
    EXPECT_NE(error->description().find(reported), std::string::npos) << error->description();
    EXPECT_FALSE(stored(lmoinst::kDefaultAppName));
    EXPECT_EQ(notificationCount(), 0u);

    EXPECT_EQ(fetchFID(*installations), legacyFID);
    EXPECT_EQ(stored(lmoinst::kDefaultAppName)->lumoInstallationID, legacyFID);
    EXPECT_EQ(notificationCount(), 1u);
    // Back to no installation for the next row, once the background registration has saved its
    // record; the legacy artefacts stay.
    ASSERT_TRUE(pumpUntil([&] {
      auto item = stored(lmoinst::kDefaultAppName);
      return item && item->registrationStatus == LMOInstallationsRegistrationStatus::Registered;
    }));
    ASSERT_TRUE(
        settle(LMOInstallationsStore::initWithSecureStorage(
                   VTUKeychainStorage::initWithService(lmoinst::kKeychainService), std::nullopt)
                   ->removeInstallationForAppID(kAppID, lmoinst::kDefaultAppName)));
    std::lock_guard lock(mutex_);
    notifications_.clear();
  }
}

TEST_F(LMOInstallationsTest, TheDefaultAppTakesOverTheLegacyIdentityOnce) {
  const Bytes publicKey = {1, 2, 3, 4, 5};
  installLegacyIdentity(publicKey, "legacy-token");
  const std::string legacyFID = LMOInstallationsIIDStore::IIDWithPublicKeyData(publicKey);
  auto installations = make(lmoinst::kDefaultAppName);
  EXPECT_EQ(fetchFID(*installations), legacyFID);
  EXPECT_EQ(legacyFID.size(), 11u);
  EXPECT_NE(std::string("cdef").find(legacyFID[0]), std::string::npos);

  auto [token, error] = fetchToken(*installations);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(token->authToken(), "auth-1");
  EXPECT_EQ(token->expirationDate(), clock().now() + 604800);
  auto received = service_->received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].header("x-veltro-lis-ios-iid-migration-auth"), "legacy-token");
  EXPECT_EQ(platform::parseJson(received[0].body)["fid"], Value(legacyFID));
  EXPECT_EQ(notificationCount(), 1u);
  EXPECT_FALSE(stored(lmoinst::kDefaultAppName)->IIDDefaultToken);
}

TEST_F(LMOInstallationsTest, LegacyIdentifierDerivation) {
  // A digest beginning 0xAB becomes 0x7B: the identifier begins with "e".
  Bytes digestFirst;
  for (int i = 0; i < 100000 && digestFirst.empty(); ++i) {
    Bytes candidate = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                       static_cast<std::uint8_t>(i >> 16)};
    if (LMOInstallationsIIDStore::sha1WithData(candidate)[0] == 0xAB) digestFirst = candidate;
  }
  ASSERT_FALSE(digestFirst.empty());
  EXPECT_EQ(LMOInstallationsIIDStore::IIDWithPublicKeyData(digestFirst)[0], 'e');

  // A property list without the marker entry gives no identifier.
  LMOInstallationsIIDStore store;
  auto none = store.existingIID();
  ASSERT_TRUE(settle(none));
  EXPECT_TRUE(none->isRejected());
  // Deleting when nothing exists succeeds.
  auto deletion = store.deleteExistingIID();
  ASSERT_TRUE(settle(deletion));
  EXPECT_TRUE(deletion->isFulfilled());
}

TEST_F(LMOInstallationsTest, AnEmptyLegacyTokenIsCorrupt) {
  installLegacyIdentity({9, 9}, "");
  auto promise = LMOInstallationsIIDTokenStore("sender-42").existingIIDDefaultToken();
  ASSERT_TRUE(settle(promise));
  ASSERT_TRUE(promise->isRejected());
  EXPECT_EQ(promise->error()->userInfo().at(platform::kLocalizedFailureReasonKey),
            Value("IID token data stored in Keychain is corrupted or in an incompatible format."));
  // Without the token the default app gets a generated FID.
  auto installations = make(lmoinst::kDefaultAppName);
  auto fid = fetchFID(*installations);
  ASSERT_TRUE(fid);
  EXPECT_EQ(fid->size(), 22u);
}

TEST_F(LMOInstallationsTest, TokensAreRefreshedWithinAnHourOfExpiryOrWhenForced) {
  auto installations = make("app");
  ASSERT_FALSE(fetchToken(*installations).second);
  EXPECT_EQ(service_->count("POST", ":generate"), 0u);
  clock().advance(604800 - 3660);  // 61 minutes left
  ASSERT_FALSE(fetchToken(*installations).second);
  EXPECT_EQ(service_->count("POST", ":generate"), 0u);
  clock().advance(120);  // 59 minutes left
  auto [token, error] = fetchToken(*installations);
  ASSERT_FALSE(error);
  EXPECT_EQ(token->authToken(), "auth-fresh");
  EXPECT_EQ(service_->count("POST", ":generate"), 1u);
  ASSERT_FALSE(fetchToken(*installations, true).second);
  EXPECT_EQ(service_->count("POST", ":generate"), 2u);
  EXPECT_EQ(stored("app")->authToken->token(), "auth-fresh");
}

TEST_F(LMOInstallationsTest, ARevokedInstallationIsReplacedByANewOne) {
  auto installations = make("app");
  auto first = fetchFID(*installations);
  ASSERT_FALSE(fetchToken(*installations).second);
  const size_t before = notificationCount();
  service_->queueStatus(401);
  auto [token, error] = fetchToken(*installations, true);
  ASSERT_FALSE(error) << error->description();
  auto second = fetchFID(*installations);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(stored("app")->lumoInstallationID, second);
  EXPECT_EQ(stored("app")->registrationStatus, LMOInstallationsRegistrationStatus::Registered);
  EXPECT_EQ(notificationCount(), before + 2);  // removal, then the new record
  EXPECT_EQ(service_->count("POST", "/installations/"), 2u);
}

TEST_F(LMOInstallationsTest, AServiceThatNeverKnowsTheInstallationCostsOneRegenerationPerCall) {
  // 404 and 401 both mean "start over with a new installation"; a service that answers so to
  // everything must not make one call register again and again.
  for (int status : {404, 401}) {
    SCOPED_TRACE(status);
    const std::string app = "app-" + std::to_string(status);
    auto installations = make(app);
    service_->answerEverythingWith(status);
    const size_t registersBefore = service_->count("POST", "/installations/");
    const size_t notificationsBefore = notificationCount();
    auto [token, error] = fetchToken(*installations);
    ASSERT_TRUE(error);
    EXPECT_FALSE(token);
    EXPECT_EQ(error->domain(), lmoinst::kErrorDomain);
    EXPECT_TRUE(LMOInstallationsErrorUtil::isAPIError(error, status)) << error->description();
    // The first installation's registration, then one new installation's registration.
    EXPECT_EQ(service_->count("POST", "/installations/") - registersBefore, 2u);
    // Created, removed, the next one created.
    EXPECT_EQ(notificationCount() - notificationsBefore, 3u);
    // A later call may try again, once more and no more.
    EXPECT_TRUE(fetchToken(*installations).second);
    EXPECT_EQ(service_->count("POST", "/installations/") - registersBefore, 4u);
    // Once the service answers again, the next call succeeds with a registered installation.
    service_->answerEverythingWith(0);
    auto [good, noError] = fetchToken(*installations);
    ASSERT_FALSE(noError) << noError->description();
    EXPECT_EQ(good->authToken(), "auth-1");
    EXPECT_EQ(stored(app)->registrationStatus, LMOInstallationsRegistrationStatus::Registered);
  }
}

TEST_F(LMOInstallationsTest, ARevokedRefreshTokenIsReplacedOnceThenTheErrorIsReported) {
  auto installations = make("app");
  ASSERT_FALSE(fetchToken(*installations).second);
  const size_t registersBefore = service_->count("POST", "/installations/");
  service_->answerEverythingWith(401);
  auto [token, error] = fetchToken(*installations, true);
  ASSERT_TRUE(error);
  EXPECT_TRUE(LMOInstallationsErrorUtil::isAPIError(error, 401));
  EXPECT_EQ(service_->count("POST", ":generate"), 1u);
  EXPECT_EQ(service_->count("POST", "/installations/") - registersBefore, 1u);
}

TEST_F(LMOInstallationsTest, BackoffAfterAnUnrecoverableAnswer) {
  service_->queueStatus(403);
  auto installations = make("app");
  auto [token, error] = fetchToken(*installations);
  ASSERT_TRUE(error);
  EXPECT_TRUE(LMOInstallationsErrorUtil::isAPIError(error, 403));
  auto [again, waitError] = fetchToken(*installations);
  ASSERT_TRUE(waitError);
  EXPECT_EQ(waitError->code(), 2);
  EXPECT_EQ(waitError->userInfo().at(platform::kLocalizedFailureReasonKey),
            Value("Too many server requests."));
  EXPECT_EQ(service_->count("POST", "/installations/"), 1u);
  clock().advance(86400);
  EXPECT_FALSE(fetchToken(*installations).second);
}

// The error line of a refused registration is always written: it shows the start of the
// service's answer (its first KiB), with the tokens in it redacted as in the debug lines.
TEST_F(LMOInstallationsTest, ARefusedRegistrationLogsTheStartOfTheAnswerRedacted) {
  const std::string secret = "refresh-SECRET-0123456789abcdef";
  const std::string start =
      R"({"error":{"message":"API key not valid","refreshToken":")" + secret + R"(","details":")";
  auto installations = make("app");
  // A filler of one-byte characters, and one of two-byte characters that the cut falls within.
  for (const std::string filler : {"z", "\u00e9"}) {
    SCOPED_TRACE(filler);
    std::string repeated;
    while (repeated.size() < 64 * 1024) repeated += filler;
    service_->setErrorBody(start + repeated + "TAIL\"}}");
    service_->queueStatus(400);
    vtu::testing::startCapturingLines();
    auto [token, error] = fetchToken(*installations);
    ASSERT_TRUE(error);
    EXPECT_TRUE(LMOInstallationsErrorUtil::isAPIError(error, 400));
    vtu::testing::flushLoggingQueue();
    std::vector<std::string> lines;
    for (const auto& captured : vtu::testing::capturedLines()) {
      if (captured.line.find("[I-LIS002003]") != std::string::npos) lines.push_back(captured.line);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_NE(line.find("API key not valid"), std::string::npos) << line.substr(0, 400);
    EXPECT_NE(line.find(lmoinst::kRedacted), std::string::npos);
    EXPECT_EQ(line.find("SECRET"), std::string::npos);
    EXPECT_EQ(line.find("TAIL"), std::string::npos);
    std::string shown;
    while (start.size() + shown.size() + filler.size() <= 1024) shown += filler;
    EXPECT_NE(line.find(shown), std::string::npos);
    EXPECT_LT(line.size(), 2048u);
    clock().advance(86400);  // past the day's wait a refused registration brings
  }
}

TEST_F(LMOInstallationsTest, DeletionOfRegisteredAndUnregisteredInstallations) {
  // Unregistered (the service refuses registration): nothing is sent, the record goes.
  service_->queueStatus(400);
  auto installations = make("app");
  auto first = fetchFID(*installations);
  // The background registration has failed once the token request reports it.
  EXPECT_TRUE(fetchToken(*installations).second);
  EXPECT_EQ(service_->count("POST", "/installations/"), 1u);
  EXPECT_FALSE(deleteInstallation(*installations));
  EXPECT_EQ(service_->count("DELETE", "/"), 0u);
  EXPECT_FALSE(stored("app"));

  // Registered, answered 404: removed too.
  auto other = make("other");
  ASSERT_FALSE(fetchToken(*other).second);
  service_->queueStatus(404);
  EXPECT_FALSE(deleteInstallation(*other));
  EXPECT_FALSE(stored("other"));

  // Registered, answered 500 twice: kept, and the caller hears the error.
  auto third = make("third");
  ASSERT_FALSE(fetchToken(*third).second);
  service_->queueStatus(500);
  service_->queueStatus(500);
  bool done = false;
  platform::ErrorPtr error;
  third->deleteWithCompletion([&](const platform::ErrorPtr& e) {
    error = e;
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done || (clock().advance(0.25), false); }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), lmoinst::kErrorDomain);
  EXPECT_TRUE(stored("third"));
}

TEST_F(LMOInstallationsTest, InvalidOptionsRaiseWithTheirReasons) {
  try {
    LMOInstallations::initWithAppOptions(options("A" + std::string(37, 'b')), "app");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "com.lumo.installations");
    EXPECT_NE(e.reason().find("doesn't match the expected format: API Key length must be 39 "
                              "characters. If you use"),
              std::string::npos)
        << e.reason();
    EXPECT_EQ(e.reason().rfind("[Lumo/Installations][I-LIS008000]", 0), 0u);
  }
  try {
    auto bad = options();
    bad->setProjectID(std::nullopt);
    LMOInstallations::initWithAppOptions(bad, "");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_NE(e.reason().find("The following parameters are nil or empty: `LumoApp.name`, "
                              "`LumoOptions.projectID`."),
              std::string::npos)
        << e.reason();
  }
  try {
    LMOInstallations::initWithAppOptions(options("B" + std::string(37, 'b') + "+"), "app");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_NE(e.reason().find("API Key must start with `A`, API Key must contain only base64 "
                              "url-safe characters characters"),
              std::string::npos)
        << e.reason();
  }
  EXPECT_THROW(LMOInstallations::installations(), platform::Exception);
  EXPECT_THROW(LMOInstallationsSingleOperationPromiseCache::initWithNewOperationHandler({}),
               platform::Exception);
}

TEST_F(LMOInstallationsTest, ARevokedDefaultInstallationDropsTheLegacyIdentifierToo) {
  const Bytes publicKey = {7, 7, 7};
  installLegacyIdentity(publicKey, "legacy-token");
  // The legacy property list as another writer left it, with an unsigned number past the signed
  // range: written back without the marker, it keeps that number as it was.
  ASSERT_TRUE(platform::files::writeAtomically(
      LMOInstallationsIIDStore::plistPath(),
      std::string_view("<plist version=\"1.0\"><dict><key>|S|cre</key><string>x</string>"
                       "<key>big</key><integer>18446744073709551615</integer>"
                       "<key>other</key><integer>1</integer></dict></plist>")));
  const std::string legacyFID = LMOInstallationsIIDStore::IIDWithPublicKeyData(publicKey);
  auto installations = make(lmoinst::kDefaultAppName);
  ASSERT_FALSE(fetchToken(*installations).second);
  EXPECT_EQ(fetchFID(*installations), legacyFID);

  service_->queueStatus(404);
  ASSERT_FALSE(fetchToken(*installations, true).second);
  auto fid = fetchFID(*installations);
  ASSERT_TRUE(fid);
  EXPECT_EQ(fid->size(), 22u);  // generated, not the legacy one again
  // The marker entry is gone (the rest of the property list stays) and so are the key items.
  LMOInstallationsIIDStore store;
  EXPECT_FALSE(store.hasPlistIIDFlag());
  auto rest = platform::files::readTextFile(LMOInstallationsIIDStore::plistPath());
  ASSERT_TRUE(rest);
  const Value restValue = platform::parsePropertyList(*rest);
  EXPECT_EQ(restValue, Value(Value::Dictionary{{"big", Value(UINT64_MAX)}, {"other", Value(1)}}));
  EXPECT_EQ(restValue["big"].numberKind(), Value::NumberKind::Unsigned);
  EXPECT_FALSE(store.IIDPublicKeyData());
  // Only the first registration carried the migration header.
  size_t withHeader = 0;
  for (const auto& request : service_->received()) {
    withHeader += request.hasHeader("x-veltro-lis-ios-iid-migration-auth") ? 1 : 0;
  }
  EXPECT_EQ(withHeader, 1u);
}

TEST_F(LMOInstallationsTest, ALegacyIdentifierThatCannotBeDeletedFailsTheDeletionUnannounced) {
  const Bytes publicKey = {9, 9, 9};
  installLegacyIdentity(publicKey, "legacy-token");
  auto installations = make(lmoinst::kDefaultAppName);
  ASSERT_FALSE(fetchToken(*installations).second);
  const size_t before = notificationCount();
  // The keychain refuses to delete the legacy public key.
  const std::string publicTag = std::string(lmoinst::kIIDPublicKeyTagPrefix) + "com.tavo.tests";
  std::atomic<int> refused{0};
  platform::Keychain::shared().setCallHookForTesting([&](const platform::KeychainCall& call) {
    auto tag = call.query.find(platform::kSecAttrApplicationTag);
    if (call.function == "SecItemDelete" && tag != call.query.end() &&
        tag->second == Value::data(std::string_view(publicTag)) && refused++ == 0) {
      platform::Keychain::shared().injectStatusForNextCall(platform::errSecInteractionNotAllowed);
    }
  });
  auto error = deleteInstallation(*installations);
  platform::Keychain::shared().setCallHookForTesting(nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_FALSE(stored(lmoinst::kDefaultAppName));  // the record had gone already
  EXPECT_EQ(notificationCount(), before) << "a failed deletion is not announced";
  LMOInstallationsIIDStore store;
  EXPECT_EQ(store.IIDPublicKeyData(), publicKey);  // still there; the private key was not tried
  // A marker file that cannot be read now may hold the marker: removing it fails too.
  {
    platform::testing::UnreadableFile unreadable(platform::testing::UnreadableFile::Cause::LinkLoop,
                                                 LMOInstallationsIIDStore::plistPath());
    platform::ErrorPtr markerError;
    EXPECT_FALSE(store.deleteIIDFlagFromPlist(&markerError));
    EXPECT_TRUE(markerError);
    markerError.reset();
    EXPECT_FALSE(store.hasPlistIIDFlag(&markerError));
    EXPECT_TRUE(markerError);
  }
  platform::ErrorPtr markerError;
  EXPECT_FALSE(store.hasPlistIIDFlag(&markerError));  // removed before the key items failed
  EXPECT_FALSE(markerError);
}

TEST_F(LMOInstallationsTest, ACorruptLegacyPropertyListCountsAsNoMarker) {
  // Files at the legacy path that do not read as a dictionary.
  const std::vector<std::string> contents = {
      "not a property list",
      "",
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)"
      R"(<string>|S|cre</string></array></plist>)",
  };
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string privateTag = std::string(lmoinst::kIIDPrivateKeyTagPrefix) + "com.tavo.tests";
    for (const std::string prefix :
         {lmoinst::kIIDPublicKeyTagPrefix, lmoinst::kIIDPrivateKeyTagPrefix}) {
      const std::string tag = prefix + "com.tavo.tests";
      ASSERT_EQ(platform::Keychain::shared().add(
                    {{platform::kSecClass, Value(platform::kSecClassKey)},
                     {platform::kSecAttrApplicationTag, Value::data(std::string_view(tag))},
                     {platform::kSecAttrKeyType, Value(platform::kSecAttrKeyTypeRSA)},
                     {platform::kSecValueData, Value::data(Bytes{1, 2, 3})}}),
                platform::errSecSuccess);
    }
    ASSERT_TRUE(platform::files::createDirectory(
        LMOInstallationsIIDStore::plistPath().parent_path(), true));
    ASSERT_TRUE(
        platform::files::writeAtomically(LMOInstallationsIIDStore::plistPath(), contents[i]));
    LMOInstallationsIIDStore store;
    EXPECT_FALSE(store.hasPlistIIDFlag());

    auto installations = make(lmoinst::kDefaultAppName);
    auto fid = fetchFID(*installations);
    ASSERT_TRUE(fid);
    EXPECT_EQ(fid->size(), 22u) << "no marker: a generated FID, not the legacy one";
    ASSERT_FALSE(fetchToken(*installations).second);
    const size_t before = notificationCount();

    EXPECT_FALSE(deleteInstallation(*installations));
    EXPECT_FALSE(stored(lmoinst::kDefaultAppName));
    EXPECT_EQ(notificationCount(), before + 1) << "the analytics front end must hear of it";
    // The key items went with it; the unreadable file is left as it was.
    EXPECT_FALSE(store.IIDPublicKeyData());
    Value key;
    EXPECT_EQ(platform::Keychain::shared().copyMatching(
                  LMOInstallationsIIDStore::keyPairQueryWithTag(
                      Bytes(privateTag.begin(), privateTag.end()), true),
                  &key),
              platform::errSecItemNotFound);
    auto left = platform::files::readFile(LMOInstallationsIIDStore::plistPath());
    ASSERT_TRUE(left);
    EXPECT_EQ(std::string(left->begin(), left->end()), contents[i]);
    // The next request starts a new installation.
    auto next = fetchFID(*installations);
    ASSERT_TRUE(next);
    EXPECT_NE(next, fid);
    EXPECT_FALSE(deleteInstallation(*installations));
  }
}

TEST_F(LMOInstallationsTest, ADefaultAppWhoseInstallationsCannotBeMadeIsNotConfigured) {
  Value::Dictionary options{{"VELTRO_APP_ID", Value("1:123456:ios:5c2e9a7b13d04f68")},
                            {"BUNDLE_ID", Value("com.tavo.tests")},
                            {"API_KEY", Value("too-short")},
                            {"PROJECT_ID", Value(kProject)},
                            {"VCM_SENDER_ID", Value("123456")}};
  try {
    LMOApp::configureWithOptions(LMOOptions::initInternalWithOptionsDictionary(options));
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "com.lumo.installations");
  }
  EXPECT_FALSE(LMOApp::isDefaultAppConfigured());
  EXPECT_THROW(LMOInstallations::installations(), platform::Exception);
  // Fixed options configure it.
  options["API_KEY"] = Value(kAPIKey);
  LMOApp::configureWithOptions(LMOOptions::initInternalWithOptionsDictionary(options));
  ASSERT_TRUE(LMOApp::isDefaultAppConfigured());
  EXPECT_TRUE(LMOInstallations::installations());
  EXPECT_EQ(LMOApp::allApps()->size(), 1u);
}

TEST_F(LMOInstallationsTest, ConfiguringTheDefaultAppCreatesItsInstallationsEagerly) {
  EXPECT_THROW(LMOInstallations::installations(), platform::Exception);
  LMOApp::configureWithOptions(LMOOptions::initInternalWithOptionsDictionary(
      {{"VELTRO_APP_ID", Value("1:123456:ios:5c2e9a7b13d04f68")},
       {"BUNDLE_ID", Value("com.tavo.tests")},
       {"API_KEY", Value(kAPIKey)},
       {"PROJECT_ID", Value(kProject)},
       {"VCM_SENDER_ID", Value("123456")}}));
  auto installations = LMOInstallations::installations();
  ASSERT_TRUE(installations);
  EXPECT_EQ(installations->appName(), lmoinst::kDefaultAppName);
  EXPECT_EQ(installations, LMOInstallations::installationsWithApp(LMOApp::defaultApp()));
  EXPECT_EQ(installations->installationsIDController()->appID(), "1:123456:ios:5c2e9a7b13d04f68");
  auto fid = fetchFID(*installations);
  ASSERT_TRUE(fid);
  EXPECT_EQ(stored(lmoinst::kDefaultAppName, "1:123456:ios:5c2e9a7b13d04f68")->lumoInstallationID,
            fid);
}

}  // namespace
