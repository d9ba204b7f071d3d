#pragma once

#include <string>

#include "runner/monitor_datagram.h"

namespace demoapp {

// Delivers a launch notice to the launcher's monitor: on Windows as the window message to the
// message-only window of class "Tarvo_Launcher_Monitor", elsewhere as one datagram to the socket
// of that name in runtimeFolder (ignored on Windows). Empty on success, else why it failed.
std::string sendMonitorNotice(const monitorwire::Datagram& notice, const std::string& runtimeFolder);

}  // namespace demoapp
