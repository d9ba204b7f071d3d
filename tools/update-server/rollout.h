#pragma once

#include <QString>
#include <optional>

namespace updateserver {

struct Release;

// A device's place in a staged release: 0 to 99, the same at every check, so raising a rollout
// from 10 to 50 only adds devices. The launcher sends a prefix of its device id's SHA-256
// (deviceHash); the bucket mixes in the release, so each release picks its own first devices.
int rolloutBucket(const QString& deviceHash, const QString& targetApp, const QString& versionKey);

// Whether the device may be offered the release. Every device gets a release at 100 %; one that
// sends no usable hash gets only those.
bool reachesDevice(const Release& release, const std::optional<QString>& deviceHash);

// What the launcher may send: hexadecimal, 8 to 64 digits. Anything else counts as none.
std::optional<QString> usableDeviceHash(const QString& text);

}  // namespace updateserver
