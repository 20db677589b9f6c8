// The app's analytics events from the caller's side and to the disk:
// - the cost of LMOAnalytics::logEventWithName on the calling thread while the engine's worker
//   queue is held busy (median and 99th percentile of single calls, in microseconds);
// - sustained events per second from the call to rows stored in the measurement database, beside
//   a plain sqlite3 prepared INSERT of the same encoded event blobs into a table of the same
//   columns, each row committed in its own exclusive transaction as the engine commits, in one
//   run (counter "ratio" = stored events per second / plain inserts per second);
// - a first start on a fresh home: this program started again in a new sandbox home configures the
//   app, logs one event and ends once the event is stored; the whole process is timed, and the
//   fsync and fdatasync calls made up to the stored event are counted (counter "fsyncs"; goal:
//   under 15);
// - the longest logEvent call on a slow disk: this program started again under the slow-fsync
//   shim (every fsync 150 ms slower) logs events from its main thread, one every half
//   millisecond, while another thread keeps writing the standard defaults (a favourite saved,
//   then synchronize), as the app's favourites do; no collection switch is made in that program,
//   so each event takes the persisted one (counters "median_us" and "worst_us" of the calls; goal:
//   worst under 5 ms; "write_ms" is the median defaults write, which shows the disk was slow).
// Everything lives in a fresh sandbox home under the temporary folder.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/LMOAnalyticsConfiguration.h"
#include "core/LMOApp.h"
#include "installations/LMOInstallationsAPIService.h"
#include "measurement/engine/MSRMeasurement.h"
#include "measurement/foundation/MSREvent.h"
#include "measurement/foundation/MSRScheduler.h"
#include "measurement/frontend/LMOAnalytics.h"
#include "measurement/frontend/MSRAnalytics.h"
#include "measurement/messages/MSRPBEvent.h"
#include "measurement/storage/MSRFileLocations.h"
#include "measurement/storage/MSRStorageConstants.h"
#include "platform/app/Spawn.h"
#include "platform/base/Bundle.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"

// Every fsync and fdatasync of the process (SQLite's, the stores' atomic writes) passes through
// here on its way to the C library, so a first start can count them.
std::atomic<long> syncCalls{0};

template <class Fn>
Fn nextDefinition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

extern "C" int fsync(int fd) {
  static auto real = nextDefinition<int (*)(int)>("fsync");
  ++syncCalls;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = nextDefinition<int (*)(int)>("fdatasync");
  ++syncCalls;
  return real(fd);
}

namespace {

namespace fs = std::filesystem;
using platform::Value;
using Clock = std::chrono::steady_clock;

constexpr int kSustainedBatch = 50;

void writePlist(const fs::path& path, const Value::Dictionary& content) {
  auto bytes = platform::serializePropertyList(Value(content), platform::PropertyListFormat::Xml);
  if (!bytes || !platform::files::writeAtomically(path, *bytes, nullptr)) std::abort();
}

fs::path makeTemporaryFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A bundle holding the app's Info.plist (with `info` added) and options.
void writeBundle(const fs::path& bundle, const Value::Dictionary& info = {}) {
  fs::create_directories(bundle);
  Value::Dictionary infoPlist{{"CFBundleIdentifier", Value("com.tavovastrow.soundboard")}};
  for (const auto& [key, value] : info) infoPlist[key] = value;
  writePlist(bundle / "Info.plist", infoPlist);
  writePlist(bundle / "VeltroService-Info.plist",
             {{"VELTRO_APP_ID", Value("1:417305912264:ios:5c2e9a7b13d04f68")},
              {"BUNDLE_ID", Value("com.tavovastrow.soundboard")},
              {"API_KEY", Value("AIzaSyB-abcdefghijklmnopqrstuvwxyz01234")},
              {"PROJECT_ID", Value("tavo-vastrow-soundboard")},
              {"VCM_SENDER_ID", Value("417305912264")}});
}

// Configures the default app from the bundle, as the app's start-up does.
void configureApp() {
  // No installations service: registration fails at once against a closed loopback port.
  LMOInstallationsAPIService::setServiceBaseURL("https://127.0.0.1:9");
  LMOApp::configure();
}

// A sandbox home and bundle of this run, and the default app configured from them (once).
const fs::path& sandbox() {
  static const fs::path* root = [] {
    auto* dir = new fs::path(makeTemporaryFolder("tvs-analytics-bench"));
    fs::create_directories(*dir / "home");
    writeBundle(*dir / "bundle");
    ::setenv("TVS_HOME", (*dir / "home").c_str(), 1);
    ::setenv("TVS_BUNDLE", (*dir / "bundle").c_str(), 1);
    platform::Bundle::resetMainBundleForTesting();
    configureApp();
    if (!MSRAnalytics::waitUntilEventsAreHandled(60)) std::abort();
    return dir;
  }();
  return *root;
}

const Value::Dictionary& parameters() {
  static const auto* p = new Value::Dictionary{{"id", Value("tavo_hello_there")}};
  return *p;
}

void BM_LogEventOnTheCallingThread(benchmark::State& state) {
  sandbox();
  auto engine = MSRMeasurement::sharedInstance();
  // Collection is off here, so that the backlog drains without a disk write per event once the
  // worker is free; the caller's side does the same work either way.
  LMOAnalyticsConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(false);
  // The worker queue stays busy for the whole loop: every call must return without it.
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  engine->scheduler()->scheduleOnWorkerQueueBlockID("busy", [&gate] {
    std::lock_guard<std::mutex> wait(gate);
  });
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    LMOAnalytics::logEventWithName("sound_play", parameters());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  hold.unlock();
  // The loop's timing has ended; the backlog is handled before the next benchmark.
  if (!MSRAnalytics::waitUntilEventsAreHandled(600)) state.SkipWithError("events not handled");
  LMOAnalyticsConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(true);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
// Bounded: every call queues an event that is handled after the loop.
BENCHMARK(BM_LogEventOnTheCallingThread)->Iterations(20000);

// The blob the engine stores for one event, and a plain table of raw_events' columns.
class PlainStore {
 public:
  explicit PlainStore(const fs::path& path) {
    fs::remove(path);
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::abort();
    }
    exec("CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, "
         "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)");
    sqlite3_prepare_v2(db_, "INSERT INTO raw_events VALUES (?, ?, ?, ?, ?)", -1, &insert_,
                       nullptr);
    auto event = MSREvent::initWithOrigin("app", true, "sound_play", 1767225600.0, 0,
                                          &parameters());
    blob_ = event->protoEvent()->protoBuffer().value_or(platform::Bytes());
  }
  ~PlainStore() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void insertOne(double timestamp) {
    exec("BEGIN EXCLUSIVE TRANSACTION");
    sqlite3_bind_text(insert_, 1, "sound_play", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert_, 2, timestamp);
    sqlite3_bind_int64(insert_, 3, 42);
    sqlite3_bind_blob(insert_, 4, blob_.data(), static_cast<int>(blob_.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert_, 5, 0);
    if (sqlite3_step(insert_) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert_);
    exec("COMMIT TRANSACTION");
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  platform::Bytes blob_;
};

void BM_SustainedEventsToStoredRows(benchmark::State& state) {
  PlainStore plain(sandbox() / "plain.sql");
  double storedSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kSustainedBatch; ++i) {
      LMOAnalytics::logEventWithName("sound_play", parameters());
    }
    if (!MSRAnalytics::waitUntilEventsAreHandled(600)) state.SkipWithError("events not stored");
    storedSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    for (int i = 0; i < kSustainedBatch; ++i) plain.insertOne(1767225600.0 + i);
    plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double events = static_cast<double>(state.iterations()) * kSustainedBatch;
  state.counters["stored_events_per_s"] = events / storedSeconds;
  state.counters["plain_inserts_per_s"] = events / plainSeconds;
  state.counters["ratio"] = plainSeconds / storedSeconds;
}
BENCHMARK(BM_SustainedEventsToStoredRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The role of this program when it is started again for a first start or for the slow disk.
constexpr const char* kRoleVariable = "TVS_ANALYTICS_BENCH_ROLE";
constexpr const char* kFirstStartRole = "first-start";
constexpr const char* kSlowDiskRole = "slow-disk";
constexpr const char* kSyncCountFileVariable = "TVS_ANALYTICS_BENCH_SYNC_FILE";
constexpr const char* kResultFileVariable = "TVS_ANALYTICS_BENCH_RESULT_FILE";
// Defaults writes made while the events are logged: about 0.3 s each on the slow disk (the file
// and its folder are synced).
constexpr int kSlowDiskWrites = 8;

// In the started program: configure, log one event, wait until it is stored, and leave the number
// of sync calls made so far in the file the parent named.
int firstStart() {
  configureApp();
  LMOAnalytics::logEventWithName("sound_play", parameters());
  if (!MSRAnalytics::waitUntilEventsAreHandled(600)) return 2;
  const long syncs = syncCalls.load();
  sqlite3* db = nullptr;
  const std::string path = MSRApplicationSupportPath(kMSRDatabaseName);
  long stored = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM raw_events", -1, &count, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      stored = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  if (stored != 1) return 3;
  const std::string text = std::to_string(syncs);
  const platform::Bytes bytes(text.begin(), text.end());
  return platform::files::writeAtomically(std::getenv(kSyncCountFileVariable), bytes, nullptr) ? 0
                                                                                               : 4;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// In the program started on the slow disk: configure (the bundle turns collection off, so that
// the events cost no database write), then log events on this, the main, thread while another
// thread writes the standard defaults; leave "<median us> <worst us> <calls> <median write ms>"
// in the file the parent named.
int slowDiskLogging() {
  configureApp();
  if (!MSRAnalytics::waitUntilEventsAreHandled(600)) return 2;
  auto defaults = platform::UserDefaults::standardUserDefaults();
  std::atomic<bool> writing{true};
  std::vector<double> writeMillis;
  std::thread writer([&] {
    for (int i = 0; i < kSlowDiskWrites; ++i) {
      defaults->setObject(Value(Value::Dictionary{{"tavo_" + std::to_string(i), Value("tavo")}}),
                          "favSoundIds");
      const auto start = Clock::now();
      defaults->synchronize();
      writeMillis.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    writing = false;
  });
  std::vector<double> micros;
  while (writing) {
    const auto start = Clock::now();
    LMOAnalytics::logEventWithName("sound_play", parameters());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  writer.join();
  if (!MSRAnalytics::waitUntilEventsAreHandled(600)) return 3;
  if (micros.empty()) return 4;
  const double worst = *std::max_element(micros.begin(), micros.end());
  const std::string text = std::to_string(median(micros)) + " " + std::to_string(worst) + " " +
                           std::to_string(micros.size()) + " " +
                           std::to_string(median(writeMillis));
  const platform::Bytes bytes(text.begin(), text.end());
  return platform::files::writeAtomically(std::getenv(kResultFileVariable), bytes, nullptr) ? 0 : 5;
}

// Sets environment variables for the programs started meanwhile and puts the earlier values back.
class EnvironmentForChildren {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    if (!saved_.count(name)) saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentForChildren() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void BM_FirstStartToFirstStoredEvent(benchmark::State& state) {
  const fs::path root = makeTemporaryFolder("tvs-analytics-first-start");
  writeBundle(root / "bundle");
  const fs::path syncFile = root / "syncs";
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  // The started program inherits this environment; the timed part is not sanitizer bookkeeping.
  EnvironmentForChildren environment;
  environment.set("TVS_BUNDLE", (root / "bundle").string());
  environment.set(kRoleVariable, kFirstStartRole);
  environment.set(kSyncCountFileVariable, syncFile.string());
  environment.set("ASAN_OPTIONS", "detect_leaks=0");
  long syncs = 0;
  long runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path home = root / ("home-" + std::to_string(runs));
    fs::create_directories(home);
    environment.set("TVS_HOME", home.string());
    state.ResumeTiming();
    platform::ErrorPtr error;
    const auto status = platform::app::runProgram({self}, std::nullopt, &error);
    state.PauseTiming();
    if (!status || *status != 0) {
      state.SkipWithError("the first start did not store its event");
      break;
    }
    auto count = platform::files::readFile(syncFile, nullptr);
    syncs += count ? std::stol(std::string(count->begin(), count->end())) : 0;
    ++runs;
    fs::remove_all(home);
    state.ResumeTiming();
  }
  if (runs > 0) state.counters["fsyncs"] = static_cast<double>(syncs) / static_cast<double>(runs);
  fs::remove_all(root);
}
BENCHMARK(BM_FirstStartToFirstStoredEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LongestLogEventWhileTheDefaultsAreWrittenToASlowDisk(benchmark::State& state) {
#ifndef TVS_SLOW_FSYNC_PRELOAD
  state.SkipWithError("built without the slow-fsync shim");
  return;
#else
  const fs::path root = makeTemporaryFolder("tvs-analytics-slow-disk");
  writeBundle(root / "bundle", {{"LUMO_ANALYTICS_COLLECTION_ENABLED", Value(false)}});
  const fs::path resultFile = root / "result";
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  EnvironmentForChildren environment;
  environment.set("TVS_BUNDLE", (root / "bundle").string());
  environment.set(kRoleVariable, kSlowDiskRole);
  environment.set(kResultFileVariable, resultFile.string());
  environment.set("ASAN_OPTIONS", "detect_leaks=0");
  environment.set("LD_PRELOAD", TVS_SLOW_FSYNC_PRELOAD);
  std::vector<double> medians;
  std::vector<double> worsts;
  std::vector<double> writes;
  double calls = 0;
  long runs = 0;
  for (auto _ : state) {
    const fs::path home = root / ("home-" + std::to_string(runs));
    fs::create_directories(home);
    environment.set("TVS_HOME", home.string());
    platform::ErrorPtr error;
    const auto status = platform::app::runProgram({self}, std::nullopt, &error);
    auto result = platform::files::readFile(resultFile, nullptr);
    if (!status || *status != 0 || !result) {
      state.SkipWithError("the program on the slow disk did not finish its calls");
      break;
    }
    std::istringstream fields(std::string(result->begin(), result->end()));
    double medianMicros = 0, worstMicros = 0, count = 0, writeMillis = 0;
    fields >> medianMicros >> worstMicros >> count >> writeMillis;
    medians.push_back(medianMicros);
    worsts.push_back(worstMicros);
    writes.push_back(writeMillis);
    calls += count;
    ++runs;
    fs::remove_all(home);
    fs::remove(resultFile);
  }
  if (runs > 0) {
    state.counters["median_us"] = median(medians);
    state.counters["worst_us"] = *std::max_element(worsts.begin(), worsts.end());
    state.counters["calls"] = calls / static_cast<double>(runs);
    state.counters["write_ms"] = median(writes);
    // The shim adds 150 ms to every fsync: a faster write means the disk was not slow.
    if (median(writes) < 150) state.SkipWithError("the defaults were not written to a slow disk");
  }
  fs::remove_all(root);
#endif
}
// One run lasts the defaults' writes (several seconds on the slow disk).
BENCHMARK(BM_LongestLogEventWhileTheDefaultsAreWrittenToASlowDisk)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv(kRoleVariable)) {
    if (std::string(role) == kFirstStartRole) return firstStart();
    if (std::string(role) == kSlowDiskRole) return slowDiskLogging();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
