// Shared by the app core's tests: a fixture with an options file in the sandbox bundle and the
// logger's lines captured, and the test libraries registered with the app core before main.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/LMOApp.h"
#include "core/LMOLibrary.h"
#include "platform/base/Value.h"
#include "platform/testing/PlatformTest.h"

namespace core_testing {

inline constexpr const char* kValidAppID = "1:123456:ios:5c2e9a7b13d04f68";
inline constexpr const char* kTestBundleID = "com.tavo.tests";
// The form installations accept: 39 characters, starting with "A".
inline constexpr const char* kValidAPIKey = "AIzaSyB-abcdefghijklmnopqrstuvwxyz01234";

// Protocols of the test libraries (see CoreTestSupport.cpp).
inline constexpr const char* kEagerProtocol = "CTEagerService";         // timing 1, cached
inline constexpr const char* kDefaultEagerProtocol = "CTDefaultEager";  // timing 2, cached
inline constexpr const char* kLazyProtocol = "CTLazyService";           // timing 0, not cached
inline constexpr const char* kDuplicateProtocol = "CTDuplicated";       // offered by both libraries
inline constexpr const char* kMisfitProtocol = "CTMisfit";              // instance does not conform

// Counts of instances made by each creation block, by protocol name.
int creations(const std::string& protocol);
// Apps whose deletion a cached eager instance was told of, in order.
std::vector<std::string> deletionsHeard();
// Which library's block made the duplicated protocol's instance ("first" or "second").
std::string duplicateMaker(const platform::ObjectPtr& instance);

// A test service: a runtime object whose class declares the protocols named at registration.
class TestService : public platform::runtime::RootObject, public LMOComponentLifecycleMaintainer {
 public:
  explicit TestService(std::string cls, std::string maker = "")
      : class_(std::move(cls)), maker_(std::move(maker)) {}
  std::string className() const override { return class_; }
  const std::string& maker() const { return maker_; }
  void appWillBeDeleted(const std::shared_ptr<LMOApp>& app) override;

 private:
  std::string class_;
  std::string maker_;
};

class CoreTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes "VeltroService-Info.plist" into the sandbox bundle.
  void writeOptionsPlist(const platform::Value::Dictionary& options);
  platform::Value::Dictionary validOptions() const;
  std::shared_ptr<LMOOptions> makeOptions(const platform::Value::Dictionary& options) const;

  // Lines the logger wrote since SetUp.
  std::vector<std::string> loggedLines();
  // The lines carrying this message code.
  std::vector<std::string> linesWithCode(const std::string& code);
};

}  // namespace core_testing
