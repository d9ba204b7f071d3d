/*
 * Stores the signed endpoint list as a JSON object in a key-value store and reads it back. Both
 * methods are coroutines in form only: they do their work without waiting, and exceptions reach
 * whoever awaits them. The signature is not checked here.
 */
#include "app/vantrel/endpoint_list_store.h"

#include <nlohmann/json.hpp>

namespace vantrel {

KeyValueEndpointListStore::KeyValueEndpointListStore(Read read, Write write, QString key)
    : _read(std::move(read)), _write(std::move(write)), _key(std::move(key)) {}

QCoro::Task<std::optional<SignedEndpointList>> KeyValueEndpointListStore::read() {
  const std::optional<QString> text = _read(_key);
  if (!text || text->isEmpty()) co_return std::nullopt;
  // Throws on text that is not JSON, so damaged text is told apart from an absent list.
  const nlohmann::json value = nlohmann::json::parse(text->toStdString());
  // The contains tests must come first, because operator[] on a const object requires the key to
  // exist.
  if (!value.is_object() || !value.contains("payload") || !value.contains("signature") ||
      !value["payload"].is_string() || !value["signature"].is_string()) {
    co_return std::nullopt;
  }
  co_return SignedEndpointList{QString::fromStdString(value["payload"].get<std::string>()),
                               QString::fromStdString(value["signature"].get<std::string>())};
}

QCoro::Task<> KeyValueEndpointListStore::write(SignedEndpointList list) {
  nlohmann::ordered_json value;
  value["payload"] = list.payload.toStdString();
  value["signature"] = list.signature.toStdString();
  _write(_key, QString::fromStdString(value.dump()));
  co_return;
}

}  // namespace vantrel
