// The launcher's own version, alone in its file: the Windows build links a launcher one version
// ahead from the same objects, for the self-update run under Wine.
#include "build_settings.h"

namespace buildsettings {

const char* const kLauncherVersion = LAUNCHER_VERSION_TEXT;

}  // namespace buildsettings
