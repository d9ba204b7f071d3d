/*
 * Turns two kinds of window message into callbacks that carry an application name. create()
 * registers the class, makes a message-only window and stores this object's address in the
 * window's user data, where windowProc() looks it up for each message. The address is absent
 * during creation and after WM_DESTROY, and notices are then dropped. Creation, messages and
 * destruction belong to one thread.
 */
#include "runner/win32/launch_monitor_window.h"

#include "runner/launch_notice.h"

namespace {

constexpr wchar_t kClassName[] = L"Tarvo_Launcher_Monitor";
constexpr wchar_t kTitle[] = L"Tarvo Launcher Monitor";

}  // namespace

LaunchMonitorWindow::LaunchMonitorWindow(NoticeHandler onNotice) : _onNotice(std::move(onNotice)) {}

LaunchMonitorWindow::~LaunchMonitorWindow() {
  if (_window) {
    DestroyWindow(_window);  // its procedure forgets us on WM_DESTROY
    _window = nullptr;
  }
}

bool LaunchMonitorWindow::create() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &LaunchMonitorWindow::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  _window = CreateWindowExW(0, kClassName, kTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!_window) return false;
  // Messages sent while CreateWindowExW runs come before this line; windowProc() then reads 0 and
  // calls nobody.
  SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

LRESULT CALLBACK LaunchMonitorWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* monitor = reinterpret_cast<LaunchMonitorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_DESTROY:
      if (monitor) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (monitor && data) {
        // The sender's buffer is only valid during this call: the name is copied out here.
        if (auto name = launchnotice::nameFromCopyData(data->dwData, data->lpData, data->cbData)) {
          monitor->_onNotice(*name);
        }
      }
      // The sender gets TRUE even for a notice that was ignored, so the answer does not tell it
      // whether the name was accepted.
      return TRUE;
    }
    case launchnotice::kLaunchedMessage:
      if (monitor) monitor->_onNotice(launchnotice::kBareNoticeName);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
