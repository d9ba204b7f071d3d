// Drives the launch monitor through real window messages from another process, as the managed
// application sends them: built with the cross compiler, run on Windows or Wine. The runner's
// own AppLaunchMonitor makes the window, so "startMonitoring" is the one the launcher runs.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/standard_method_codec.h"
#include "runner/app_launch_monitor.h"
#include "tests/windows/self_process.h"

namespace {

// Senders find the window by this name, so it must equal the class the monitor registers; if they
// differ, the counts stay at 0 and senders exit with kNoWindow.
constexpr wchar_t kClass[] = L"Tarvo_Launcher_Monitor";
constexpr wchar_t kTitle[] = L"Tarvo Launcher Monitor";

// Exit codes of a sender beyond the answers 0 and 1 it passes on.
constexpr int kOtherAnswer = 2;
// Expected once, by the last check, after the monitor has been destroyed; during the notice cases
// it is a failure.
constexpr int kNoWindow = 3;
constexpr int kUnknownCase = 4;

// Belongs to the parent's checks; a sender passes its result on through its exit code alone.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// copyNullData keeps the real length and clears only the pointer, so the receiver cannot rely on
// the length to tell that there is data.
enum class Send { copyData, copyNullData, message };

struct NoticeCase {
  const char* what;
  Send send;
  ULONG_PTR id;  // the copy-data identifier, or the message number
  std::string bytes;
  int answer;
  // The exact bytes expected as the application name, or nullopt when nothing may be sent on the
  // channel.
  std::optional<std::string> published;
};

// Parent and sender are the same executable and build the same table, so an index on the command
// line is enough to name a case.
const std::vector<NoticeCase>& noticeCases() {
  // Lengths are given where a zero is part of the data: std::string("pellamy\0", 8) holds seven
  // letters and the zero, while the plain literal would stop after seven. The 0x1'0000'8001 row
  // needs a 64-bit ULONG_PTR; a receiver that narrowed the identifier to 32 bits would take it for
  // 0x8001.
  static const std::vector<NoticeCase> cases{
      {"one trailing zero is dropped", Send::copyData, 0x8001, std::string("pellamy\0", 8), TRUE,
       "pellamy"},
      {"a name without a zero is taken whole", Send::copyData, 0x8001, "pellamy", TRUE, "pellamy"},
      {"of two trailing zeros one stays", Send::copyData, 0x8001, std::string("pellamy\0\0", 9),
       TRUE, std::string("pellamy\0", 8)},
      {"the bytes are not converted", Send::copyData, 0x8001, std::string("\xE6\x94\xB6\0", 4),
       TRUE, "\xE6\x94\xB6"},
      {"identifier 0x8000 is answered and ignored", Send::copyData, 0x8000,
       std::string("pellamy\0", 8), TRUE, std::nullopt},
      {"identifier 0x1'0000'8001 is not 0x8001", Send::copyData,
       static_cast<ULONG_PTR>(0x1'0000'8001ULL), std::string("pellamy\0", 8), TRUE, std::nullopt},
      {"zero length publishes nothing", Send::copyData, 0x8001, "", TRUE, std::nullopt},
      {"null data publishes nothing", Send::copyNullData, 0x8001, std::string("pellamy\0", 8), TRUE,
       std::nullopt},
      {"message 0x8001 reports Tarvo", Send::message, 0x8001, "", 0, "Tarvo"},
      {"message 0x8002 reports nothing", Send::message, 0x8002, "", 0, std::nullopt},
  };
  return cases;
}

// The managed application's side: finds the window as it must and sends one notice.
int sendNotice(std::size_t index) {
  if (index >= noticeCases().size()) return kUnknownCase;
  const NoticeCase& c = noticeCases()[index];
  // Message-only windows are found only when HWND_MESSAGE is given as the parent; a search among
  // top-level windows would pass over them.
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr);
  if (window == nullptr) return kNoWindow;
  LRESULT answer = 0;
  if (c.send == Send::message) {
    answer = SendMessageW(window, static_cast<UINT>(c.id), 7, 9);
  } else {
    // Zero length still points at real bytes, so only the length can make it empty.
    COPYDATASTRUCT data{c.id, static_cast<DWORD>(c.bytes.size()),
                        const_cast<char*>(c.bytes.c_str())};
    if (c.send == Send::copyNullData) data.lpData = nullptr;
    // WM_COPYDATA has to be sent, not posted: the system carries the bytes into the other process
    // for the length of the call, and `data` is a local.
    answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  // Other answers are folded into one code. Passed on as it is, an answer of 3 would look like
  // kNoWindow.
  return answer == 0 || answer == 1 ? static_cast<int>(answer) : kOtherAnswer;
}

// The runner's end of the channel: records what it sends and hands the module's calls in.
class RecordingMessenger : public engine::BinaryMessenger {
 public:
  // The monitor expects no answer to what it sends.
  void send(const std::string& channel, engine::ByteBuffer message,
            engine::BinaryReply /*reply*/) override {
    sent.push_back({channel, std::move(message)});
  }
  void setMessageHandler(const std::string& channel,
                         engine::BinaryMessageHandler handler) override {
    // An empty handler means the channel is being given up, so the entry is removed and a later
    // call() returns false instead of invoking an empty function.
    if (handler) {
      _handlers[channel] = std::move(handler);
    } else {
      _handlers.erase(channel);
    }
  }

  // True when the call was answered with success.
  bool call(const std::string& channel, const std::string& method) {
    const auto handler = _handlers.find(channel);
    if (handler == _handlers.end()) return false;
    // The reply writes into this local by reference, so the handler has to answer before it
    // returns. If it does not, `answer` stays empty and the call counts as failed.
    std::optional<engine::ByteBuffer> answer;
    handler->second(engine::StandardMethodCodec::encodeMethodCall({method, {}}),
                    [&](std::optional<engine::ByteBuffer> reply) { answer = std::move(reply); });
    if (!answer) return false;
    const auto envelope = engine::StandardMethodCodec::decodeEnvelope(*answer);
    // An error envelope decodes as well, so decoding alone is not success; the alternative it
    // holds decides.
    return envelope && std::holds_alternative<engine::MethodSuccess>(*envelope);
  }

  // Kept in order of arrival and never emptied, so checkNotices works with the growth in size and
  // the last entry.
  std::vector<std::pair<std::string, engine::ByteBuffer>> sent;

 private:
  std::map<std::string, engine::BinaryMessageHandler> _handlers;
};

// The name in an "onAppLaunched" call on the monitor's channel that also carries a timestamp.
std::optional<std::string> publishedName(
    const std::pair<std::string, engine::ByteBuffer>& message) {
  // Any deviation gives nullopt: another channel or method, arguments that are not a map, a
  // missing key or a value of another type. Comparing the result with the expected name therefore
  // checks the whole message.
  if (message.first != runner::AppLaunchMonitor::kChannelName) return std::nullopt;
  const auto call = engine::StandardMethodCodec::decodeMethodCall(message.second);
  if (!call || call->method != "onAppLaunched") return std::nullopt;
  const auto* map = call->arguments.getIf<engine::EncodableMap>();
  if (map == nullptr) return std::nullopt;
  const auto name = map->find(engine::EncodableValue("appName"));
  const auto timestamp = map->find(engine::EncodableValue("timestamp"));
  // The timestamp's value varies from run to run, so only its presence as a 64-bit integer is
  // required.
  if (name == map->end() || timestamp == map->end() || !timestamp->second.getIf<std::int64_t>()) {
    return std::nullopt;
  }
  const auto* text = name->second.getIf<std::string>();
  if (text == nullptr) return std::nullopt;
  return *text;
}

int countMonitorWindows() {
  int count = 0;
  // Each search continues after the window found last, until none is left. Windows of other
  // processes count too, so a launcher running beside this check would upset the expected 0 and 1.
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr); window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, kClass, nullptr)) {
    ++count;
  }
  return count;
}

// EnumWindows visits top-level windows and leaves message-only ones out, so not meeting the handle
// there is the evidence needed. The search struct can be a local because EnumWindows returns after
// its last callback.
bool isTopLevel(HWND window) {
  struct Search {
    HWND window;
    bool found;
  } search{window, false};
  EnumWindows(
      [](HWND each, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (each == s->window) s->found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void checkNotices(RecordingMessenger& messenger) {
  const std::vector<NoticeCase>& cases = noticeCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NoticeCase& c = cases[i];
    const std::size_t before = messenger.sent.size();
    // The sender blocks in SendMessageW until the monitor's window, owned by this thread, has
    // answered. Sent messages must therefore be handled while runSelf waits. Once it returns, the
    // notice has been dealt with and the messenger can be inspected.
    const int answer = checks::runSelf(L"--send " + std::to_wstring(i));
    check(answer == c.answer, std::string(c.what) + ": answered " + std::to_string(c.answer) +
                                  " (sender exit " + std::to_string(answer) + ")");
    const std::size_t published = messenger.sent.size() - before;
    if (c.published) {
      // The count is tested first: with nothing published, back() could be called on an empty
      // vector.
      check(published == 1 && publishedName(messenger.sent.back()) == c.published,
            std::string(c.what) + ": published once as onAppLaunched");
    } else {
      check(published == 0, std::string(c.what) + ": published nothing");
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Decided before anything else is built, so a sender never makes a monitor window of its own
  // that it might find instead of the parent's.
  if (argc == 3 && std::wstring(argv[1]) == L"--send")
    return sendNotice(std::wcstoul(argv[2], nullptr, 10));

  RecordingMessenger messenger;
  const std::string channel = runner::AppLaunchMonitor::kChannelName;
  {
    // Lives in its own block so that its destructor runs before the final window count; the
    // messenger it refers to is declared outside and outlives it.
    runner::AppLaunchMonitor monitor(messenger);
    check(countMonitorWindows() == 0, "no window before startMonitoring");
    check(messenger.call(channel, "startMonitoring"), "startMonitoring succeeds");
    // Kept to compare with after the second startMonitoring: the same pointer and a count of 1
    // together show that the window was neither replaced nor doubled.
    const LaunchMonitorWindow* window = monitor.receiver();
    check(window != nullptr && window->handle() != nullptr,
          "the first startMonitoring makes the window");
    check(countMonitorWindows() == 1, "one window of the class after it");
    check(messenger.call(channel, "startMonitoring"), "a second startMonitoring succeeds too");
    check(monitor.receiver() == window && countMonitorWindows() == 1,
          "the second makes no second window");
    // check() records a failure and goes on, so the pointer still has to be tested before it is
    // used.
    if (window != nullptr) {
      check(FindWindowExW(HWND_MESSAGE, nullptr, kClass, kTitle) == window->handle(),
            "found under HWND_MESSAGE by class and title");
      // Not FindWindowW: Wine's finds message-only windows too, which Windows' does not.
      check(!isTopLevel(window->handle()) &&
                GetAncestor(window->handle(), GA_PARENT) != GetDesktopWindow(),
            "message-only: neither a top-level window nor a child of the desktop");
    }
    checkNotices(messenger);
  }
  check(countMonitorWindows() == 0, "the window goes with the monitor");
  // Case 0 would be answered with 1 while the monitor lives, so kNoWindow here can only come from
  // the failed search.
  const int late = checks::runSelf(L"--send 0");
  check(late == kNoWindow, "a sender then finds no window (sender exit " + std::to_string(late) + ")");

  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
