#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/system_tools.h"

namespace launcher {

// The identifier a startup report names this computer by: the system's machine identifier
// when it has one, else a local one kept in the launcher data folder. Asked once per object;
// the state holder keeps one for the whole run.
class DeviceIdService {
 public:
  static constexpr char kFileName[] = "device_id";

  explicit DeviceIdService(SystemTools& tools = SystemTools::platform(),
                           const Clock& clock = SystemClock::instance())
      : _tools(tools), _clock(clock) {}

  // Never fails: every problem ends in a fresh local identifier and a warning in the log.
  QCoro::Task<QString> get();

  // "local-" + a 32-bit hash of the moment, host and process, then the time in milliseconds,
  // both in lower-case hexadecimal.
  static QString _createLocalId(const Clock& clock);
  // FNV-1a over the UTF-8 bytes.
  static quint32 _hash(const QString& text);
  static QString _filePath();
  // The stored identifier, or a new one written in its place. Raises Failure when the file
  // cannot be read or written.
  QString _readOrCreateLocalId() const;

 private:
  SystemTools& _tools;
  const Clock& _clock;
  std::optional<QString> _id;
};

// The computer's host name without surrounding white space; none when empty or unreadable.
std::optional<QString> hostName();

}  // namespace launcher
