#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace vantrel {

// The signed endpoint list as received: the payload byte for byte, and its Base64 signature.
struct SignedEndpointList {
  QString payload;
  QString signature;

  bool operator==(const SignedEndpointList&) const = default;
};

// Where the last accepted list is kept between starts.
class EndpointListStore {
 public:
  virtual ~EndpointListStore() = default;
  // Nothing when none is kept; fails when the store cannot be read.
  virtual QCoro::Task<std::optional<SignedEndpointList>> read() = 0;
  virtual QCoro::Task<> write(SignedEndpointList list) = 0;
};

// Keeps the list as one compact JSON text ({"payload":…,"signature":…}) under a key of a
// key-value store reached through two functions.
class KeyValueEndpointListStore : public EndpointListStore {
 public:
  static constexpr char kKey[] = "vantrel.signed_endpoints";

  using Read = std::function<std::optional<QString>(const QString& key)>;
  // Fails (throws) when the value could not be stored.
  using Write = std::function<void(const QString& key, const QString& value)>;

  KeyValueEndpointListStore(Read read, Write write, QString key = QString::fromLatin1(kKey));

  // Text that is not JSON fails; JSON of another shape reads as nothing.
  QCoro::Task<std::optional<SignedEndpointList>> read() override;
  QCoro::Task<> write(SignedEndpointList list) override;

 private:
  Read _read;
  Write _write;
  QString _key;
};

}  // namespace vantrel
