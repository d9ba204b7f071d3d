#include "runner/frame_theme.h"

namespace runner {

// The window manager draws and themes the frame here.
void applyFrameTheme(std::uintptr_t) {}

bool isThemeChangeMessage(const void*) { return false; }

}  // namespace runner
