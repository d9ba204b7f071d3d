#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace vantrel {

// Checks the signature of the remote endpoint list: ECDSA over P-256 with SHA-256, the
// signature as Base64 of r and s, 32 bytes each, big-endian (not DER).
class EndpointSignature {
 public:
  // x and y: the public point's coordinates as Base64 of 32 bytes each.
  EndpointSignature(const QString& x, const QString& y);
  ~EndpointSignature();
  EndpointSignature(const EndpointSignature&) = delete;
  EndpointSignature& operator=(const EndpointSignature&) = delete;

  // The key compiled into the launcher, built on first use.
  static const EndpointSignature& builtIn();
  // Against the built-in key.
  static bool verify(const QString& payload, const QString& signature) { return builtIn().check(payload, signature); }

  // False for anything but a valid signature of the payload's UTF-8 bytes, an unusable key
  // included.
  bool check(const QString& payload, const QString& signature) const;

 private:
  struct Key;
  std::unique_ptr<Key> _key;
};

}  // namespace vantrel
