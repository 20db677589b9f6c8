// Shared by the analytics front end's tests: a fixture with the logger's lines captured, an
// options file that configures the default app with its installations, and the one wait for the
// facade's queues that the front end's, the app core's and the app's tests use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LMOApp.h"
#include "installations/LMOInstallationsAPIService.h"
#include "measurement/engine/MSRMeasurement.h"
#include "measurement/foundation/MSRMonitor.h"
#include "measurement/frontend/MSRAnalytics.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/testing/PlatformTest.h"
#include "utilities/logger/VTULogger.h"

namespace frontend_testing {

inline constexpr const char* kAppID = "1:123456:ios:5c2e9a7b13d04f68";

// Waits until every event logged so far has been handled on the engine's worker queue. A slow
// disk only makes it wait longer: it fails when nothing was handled for a long while, or at a
// bound well under ctest's timeout.
inline ::testing::AssertionResult drainAnalytics() {
  constexpr double kStallSeconds = 60;
  constexpr double kLimitSeconds = 240;
  if (!MSRAnalytics::isStarted()) {
    return ::testing::AssertionFailure() << "the analytics facade was never started";
  }
  if (!MSRAnalytics::waitUntilEventsAreHandled(kStallSeconds, kLimitSeconds)) {
    return ::testing::AssertionFailure()
           << MSRAnalytics::pendingEventCount() << " events were not handled: nothing moved for "
           << kStallSeconds << " s, or " << kLimitSeconds << " s went by";
  }
  return ::testing::AssertionSuccess();
}

class FrontendTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    vtu::testing::startCapturingLines();
    // No installations service here: registration, which follows the first identifier, fails at
    // once against a closed loopback port.
    LMOInstallationsAPIService::setServiceBaseURL("https://127.0.0.1:9");
  }
  void TearDown() override {
    // The engine's work ends before the sandbox home goes away.
    if (MSRAnalytics::isStarted()) {
      EXPECT_TRUE(drain()) << "before the sandbox home goes";
    }
    PlatformTest::TearDown();
  }

  static platform::Value::Dictionary validOptions() {
    return {{"VELTRO_APP_ID", platform::Value(kAppID)},
            {"BUNDLE_ID", platform::Value("com.tavo.tests")},
            {"API_KEY", platform::Value("AIzaSyTestKeyOfTheSoundboard00000000000")},
            {"PROJECT_ID", platform::Value("tavo-soundboard")},
            {"VCM_SENDER_ID", platform::Value("123456")}};
  }
  // Writes "VeltroService-Info.plist" (valid options plus `extra`) and configures the default app.
  void configureApp(const platform::Value::Dictionary& extra = {}) {
    auto options = validOptions();
    for (const auto& [key, value] : extra) options[key] = value;
    auto bytes = platform::serializePropertyList(platform::Value(options),
                                                 platform::PropertyListFormat::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::files::writeAtomically(bundleDir() / "VeltroService-Info.plist", *bytes,
                                                 nullptr));
    LMOApp::configure();
    ASSERT_TRUE(LMOApp::isDefaultAppConfigured());
  }

  static ::testing::AssertionResult drain() { return drainAnalytics(); }

  // The lines written so far, the monitor's queued ones included.
  static std::vector<std::string> loggedLines() {
    MSRMeasurement::monitor()->flush();
    vtu::testing::flushLoggingQueue();
    std::vector<std::string> lines;
    for (const auto& line : vtu::testing::capturedLines()) lines.push_back(line.line);
    return lines;
  }
  static std::vector<std::string> linesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : loggedLines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Index of the first line holding `text`, or -1.
  static long indexOfLineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
  }
};

}  // namespace frontend_testing
