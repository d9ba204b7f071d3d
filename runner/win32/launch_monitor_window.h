#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The hidden message-only window "Tarvo_Launcher_Monitor" that a freshly started managed
// application finds by its class name and notifies. Win32 only, free of Qt.
class LaunchMonitorWindow {
 public:
  using NoticeHandler = std::function<void(const std::string& appName)>;

  explicit LaunchMonitorWindow(NoticeHandler onNotice);
  ~LaunchMonitorWindow();
  LaunchMonitorWindow(const LaunchMonitorWindow&) = delete;
  LaunchMonitorWindow& operator=(const LaunchMonitorWindow&) = delete;

  // Registers the class (an existing registration is fine) and creates the window. False when
  // there is no window; it is not retried.
  bool create();
  HWND handle() const { return _window; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  NoticeHandler _onNotice;
  HWND _window = nullptr;
};
