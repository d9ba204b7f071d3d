// The signed endpoint list as the cache keeps it ({"payload":…,"signature":…}), then the
// signature check and the payload it guards.
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/vantrel/endpoint_list_store.h"
#include "app/vantrel/endpoint_signature.h"
#include "app/vantrel/remote_endpoints.h"
#include "fuzz/fuzz_support.h"

using vantrel::EndpointSignature;
using vantrel::KeyValueEndpointListStore;
using vantrel::RemoteEndpoints;
using vantrel::SignedEndpointList;

namespace {

struct Outcome {
  bool done = false;
  std::optional<SignedEndpointList> list;
};

// The store's read never waits on anything, so the task has finished once this returns.
QCoro::Task<> readInto(KeyValueEndpointListStore& store, Outcome& outcome) {
  try {
    outcome.list = co_await store.read();
  } catch (const nlohmann::json::exception&) {
    // Text that is not JSON (or has a number out of range) fails the read; the caller logs it
    // and goes on.
  }
  outcome.done = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(fuzzsupport::bytesOf(data, size));
  KeyValueEndpointListStore store([&](const QString&) -> std::optional<QString> { return text; },
                                  [](const QString&, const QString&) {});
  Outcome outcome;
  readInto(store, outcome);
  FUZZ_CHECK(outcome.done);
  if (!outcome.list) return 0;

  const SignedEndpointList& list = *outcome.list;
  const bool valid = EndpointSignature::verify(list.payload, list.signature);
  const std::optional<RemoteEndpoints::Parsed> parsed = RemoteEndpoints::_parse(list.payload);
  // Only a seed signed with the development key gets here; its payload is a good list.
  if (valid) FUZZ_CHECK(parsed.has_value());

  // The same texts read as a public key: nothing made up verifies against it.
  const EndpointSignature madeUp(list.payload, list.signature);
  FUZZ_CHECK(!madeUp.check(list.payload, list.signature));
  return 0;
}
