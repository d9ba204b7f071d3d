// update-server-load: many launchers starting at once against one update service, for
// bench/update_server_load. Each launcher does what a launcher does at its start: the launcher
// check, the client check with its device hash, one startup report. CONNECTIONS of them run at a
// time, each on a kept-alive connection; the next launcher takes the first connection that is
// free.
//
//   update-server-load --base URL [--launchers N] [--connections C] [--run-id TEXT]
//
// Prints one JSON object on standard output: per request kind the count, failures, p50, p99 and
// the slowest latency in milliseconds (from the request's start to its last byte, as libcurl
// times it), then the failures by cause and the wall time. Exits 0 when every request got a 2xx
// with the expected answer, 1 otherwise, 2 on bad arguments.

#include <curl/curl.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum Kind { kLauncherCheck, kClientCheck, kReport, kKinds };
const std::array<const char*, kKinds> kKindNames = {"checkLauncherUpdate", "checkUpdate", "startupReport"};
// What a good answer of each kind contains; anything else counts as a failure even with a 2xx.
const std::array<const char*, kKinds> kExpected = {"\"hasUpdate\"", "\"hasUpdate\"", "\"received\""};

struct Options {
  std::string base;
  long launchers = 5000;
  long connections = 200;
  std::string runId = "bench";
};

// One connection's worth of work: the launcher it is starting and the request it is at.
struct Slot {
  CURL* easy = nullptr;
  long launcher = -1;
  Kind kind = kLauncherCheck;
  std::string deviceId;
  std::string body;      // the report, kept alive while libcurl sends it
  std::string response;  // what came back
};

struct Results {
  std::array<std::vector<double>, kKinds> latencyMs;
  std::array<long, kKinds> failures{};
  std::map<std::string, long> causes;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string deviceHashOf(const std::string& deviceId) {
  // As the launcher sends it: the first 16 hex digits of the id's SHA-256.
  return QCryptographicHash::hash(QByteArray::fromStdString(deviceId), QCryptographicHash::Sha256)
      .toHex()
      .left(16)
      .toStdString();
}

std::string reportOf(const std::string& deviceId, long launcher) {
  // A third of the shops saw an error screen, so both shapes of report are in the load.
  const bool failed = launcher % 3 == 0;
  char host[32];
  std::snprintf(host, sizeof host, "SHOP-%05ld", launcher);
  std::string report = "{\"deviceId\":\"" + deviceId +
                       "\",\"targetApp\":\"pellamy\",\"platform\":\"windows\",\"hostName\":\"" + host +
                       "\",\"launcherVersion\":\"1.0.0\",\"appVersion\":\"2.0.0\",\"succeeded\":";
  report += failed ? "false,\"stage\":\"download\",\"error\":\"下载更新失败\"" : "true,\"stage\":null,\"error\":null";
  report += ",\"packageSigned\":true}";
  return report;
}

void prepare(Slot& slot, const Options& options, curl_slist* jsonHeaders) {
  CURL* easy = slot.easy;
  curl_easy_reset(easy);
  slot.response.clear();
  const std::string hash = deviceHashOf(slot.deviceId);
  std::string url = options.base;
  switch (slot.kind) {
    case kLauncherCheck:
      url += "/api/launcher/checkLauncherUpdate?currentVersion=1.0.0&platform=windows&deviceHash=" + hash;
      break;
    case kClientCheck:
      url += "/api/launcher/checkUpdate?targetApp=pellamy&currentVersion=2.0.0&platform=windows&deviceHash=" + hash;
      break;
    case kReport:
      url += "/api/launcher/startupReport";
      slot.body = reportOf(slot.deviceId, slot.launcher);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, slot.body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(slot.body.size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, jsonHeaders);
      break;
    case kKinds:
      break;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slot.response);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &slot);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
}

// Moves the slot to its next request; false when no launcher is left to start.
bool advance(Slot& slot, long& nextLauncher, const Options& options) {
  if (slot.launcher >= 0 && slot.kind != kReport) {
    slot.kind = static_cast<Kind>(slot.kind + 1);
    return true;
  }
  if (nextLauncher >= options.launchers) return false;
  slot.launcher = nextLauncher++;
  slot.kind = kLauncherCheck;
  slot.deviceId = options.runId + "-" + std::to_string(slot.launcher);
  return true;
}

void record(Results& results, const Slot& slot, CURLcode code) {
  curl_off_t micros = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_TOTAL_TIME_T, &micros);
  long status = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  results.latencyMs[slot.kind].push_back(static_cast<double>(micros) / 1000.0);
  std::string cause;
  if (code != CURLE_OK) {
    cause = std::string("socket: ") + curl_easy_strerror(code);
  } else if (status < 200 || status > 299) {
    cause = "HTTP " + std::to_string(status);
  } else if (slot.response.find(kExpected[slot.kind]) == std::string::npos) {
    cause = "unexpected answer";
  }
  if (cause.empty()) return;
  ++results.failures[slot.kind];
  if (++results.causes[std::string(kKindNames[slot.kind]) + " " + cause] == 1) {
    std::fprintf(stderr, "update-server-load: %s %s: %s\n", kKindNames[slot.kind], cause.c_str(),
                 slot.response.substr(0, 200).c_str());
  }
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value that at least this share of the requests did not exceed.
  const auto rank = static_cast<size_t>(std::max(1.0, std::ceil(share * static_cast<double>(values.size()))));
  return values[std::min(rank, values.size()) - 1];
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--base") {
      options.base = value;
    } else if (name == "--launchers") {
      options.launchers = std::strtol(value, nullptr, 10);
    } else if (name == "--connections") {
      options.connections = std::strtol(value, nullptr, 10);
    } else if (name == "--run-id") {
      options.runId = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options.base.empty() && options.launchers > 0 && options.connections > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: update-server-load --base URL [--launchers N] [--connections C] [--run-id TEXT]\n");
    return 2;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "update-server-load: libcurl cannot start\n");
    return 1;
  }
  CURLM* multi = curl_multi_init();
  // One connection per slot, kept for the whole run: never more, never a fresh one per launcher.
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, options.connections);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.connections);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, options.connections);
  // No "Expect: 100-continue" round trip: a launcher sends its report in one go.
  curl_slist* jsonHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
  jsonHeaders = curl_slist_append(jsonHeaders, "Expect:");

  Results results;
  std::vector<Slot> pool(static_cast<size_t>(std::min(options.connections, options.launchers)));
  long nextLauncher = 0;
  const auto start = std::chrono::steady_clock::now();
  for (Slot& slot : pool) {
    slot.easy = curl_easy_init();
    advance(slot, nextLauncher, options);
    prepare(slot, options, jsonHeaders);
    curl_multi_add_handle(multi, slot.easy);
  }
  int running = static_cast<int>(pool.size());
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, slot->easy);
      record(results, *slot, code);
      if (advance(*slot, nextLauncher, options)) {
        prepare(*slot, options, jsonHeaders);
        curl_multi_add_handle(multi, slot->easy);
        ++running;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  QJsonObject kinds;
  long requests = 0;
  long failures = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    const auto& values = results.latencyMs[kind];
    requests += static_cast<long>(values.size());
    failures += results.failures[kind];
    kinds[kKindNames[kind]] = QJsonObject{
        {"count", static_cast<qint64>(values.size())},
        {"failures", static_cast<qint64>(results.failures[kind])},
        {"p50_ms", percentile(values, 0.50)},
        {"p99_ms", percentile(values, 0.99)},
        {"max_ms", values.empty() ? 0.0 : *std::max_element(values.begin(), values.end())},
    };
  }
  QJsonObject causes;
  for (const auto& [cause, count] : results.causes) causes[QString::fromStdString(cause)] = static_cast<qint64>(count);
  const long expected = options.launchers * kKinds;
  // A request that never finished (the loop broke off) is a failure too.
  if (requests < expected) causes["never finished"] = static_cast<qint64>(expected - requests);
  const QJsonObject summary{
      {"launchers", static_cast<qint64>(options.launchers)},
      {"connections", static_cast<qint64>(options.connections)},
      {"requests", static_cast<qint64>(requests)},
      {"failures", static_cast<qint64>(failures + (expected - requests))},
      {"causes", causes},
      {"seconds", seconds},
      {"requests_per_second", seconds > 0 ? static_cast<double>(requests) / seconds : 0.0},
      {"kinds", kinds},
  };
  std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());

  for (Slot& slot : pool) curl_easy_cleanup(slot.easy);
  curl_slist_free_all(jsonHeaders);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return failures == 0 && requests == expected ? 0 : 1;
}
