#include <windows.h>

#include "tools/demo-app/monitor_notice.h"

namespace demoapp {

std::string sendMonitorNotice(const monitorwire::Datagram& notice, const std::string& /*runtimeFolder*/) {
  // A message-only window is invisible to FindWindow; only a search under HWND_MESSAGE finds it.
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"Tarvo_Launcher_Monitor", nullptr);
  if (window == nullptr) return "no window of class Tarvo_Launcher_Monitor";

  DWORD_PTR answer = 0;
  LRESULT delivered = 0;
  // A hung launcher must not hang the application with it.
  constexpr UINT kTimeoutMs = 5000;
  if (notice.kind == monitorwire::Kind::copyData) {
    COPYDATASTRUCT data{};
    data.dwData = notice.id;
    data.cbData = static_cast<DWORD>(notice.payload.size());
    data.lpData = notice.payload.empty() ? nullptr : const_cast<std::uint8_t*>(notice.payload.data());
    delivered = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, kTimeoutMs, &answer);
  } else {
    delivered = SendMessageTimeoutW(window, notice.id, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &answer);
  }
  if (delivered == 0) return "window message not delivered, error " + std::to_string(GetLastError());
  return {};
}

}  // namespace demoapp
