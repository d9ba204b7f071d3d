// Drives the launch monitor window through real window messages. Built with the cross
// compiler here; run under Wine when it is installed, and on Windows as it is.
#include <cstdio>
#include <string>
#include <vector>

#include "runner/win32/launch_monitor_window.h"

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

LRESULT sendCopyData(HWND window, ULONG_PTR id, const std::string& bytes) {
  COPYDATASTRUCT data{id, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

}  // namespace

int wmain() {
  std::vector<std::string> names;
  LaunchMonitorWindow monitor([&](const std::string& name) { names.push_back(name); });
  expect(monitor.create(), "the window is created");
  const HWND found = FindWindowExW(HWND_MESSAGE, nullptr, L"Tarvo_Launcher_Monitor", L"Tarvo Launcher Monitor");
  expect(found == monitor.handle(), "the window is found by its class and title");

  expect(sendCopyData(found, 0x8001, std::string("pellamy", 8)) == TRUE, "copy-data is answered 1");
  expect(sendCopyData(found, 0x8001, std::string("pellamy\0\0", 9)) == TRUE, "two zeros are answered 1");
  expect(sendCopyData(found, 0x8000, "pellamy") == TRUE, "another identifier is answered 1");
  expect(SendMessageW(found, 0x8001, 7, 9) == 0, "the private message is answered 0");

  const std::vector<std::string> expected{"pellamy", std::string("pellamy\0", 8), "Tarvo"};
  expect(names == expected, "one trailing zero dropped, 0x8000 ignored, the private message reports Tarvo");
  return failures == 0 ? 0 : 1;
}
