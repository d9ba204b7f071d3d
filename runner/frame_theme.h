#pragma once

#include <cstdint>

namespace runner {

// Matches the window frame to the user's light or dark app theme; leaves the system default
// when the setting cannot be read. `nativeWindow` is the platform window handle.
void applyFrameTheme(std::uintptr_t nativeWindow);

// Whether a native message announces a change of the system's colourisation.
bool isThemeChangeMessage(const void* nativeMessage);

}  // namespace runner
