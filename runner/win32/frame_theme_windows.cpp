/*
 * Reads the user's light-theme setting from the registry and gives the window frame the opposite
 * as its dark attribute. isThemeChangeMessage() tells the caller when to apply it again.
 */
#include <dwmapi.h>
#include <windows.h>

#include "runner/frame_theme.h"

namespace runner {

namespace {
constexpr DWORD kImmersiveDarkModeAttribute = 20;
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
}  // namespace

void applyFrameTheme(std::uintptr_t nativeWindow) {
  DWORD lightTheme = 0;
  DWORD size = sizeof(lightTheme);
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue,
                                        RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
  if (status != ERROR_SUCCESS) return;
  // The setting says whether applications are light, so 0 turns the dark frame on and any other
  // number turns it off.
  const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
  ::DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), kImmersiveDarkModeAttribute, &dark,
                          sizeof(dark));
}

bool isThemeChangeMessage(const void* nativeMessage) {
  const MSG* message = static_cast<const MSG*>(nativeMessage);
  // A null message counts as no theme change.
  return message && message->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

}  // namespace runner
