// The update service's answer to a check, decoded the way the HTTP client decodes a JSON body,
// and the publisher's signature on the offer it makes.
#include <nlohmann/json.hpp>

#include "app/models/version_info.h"
#include "app/platform/failure.h"
#include "app/services/package_signature.h"
#include "fuzz/fuzz_support.h"

using launcher::FormatFailure;
using launcher::PackageSignature;
using launcher::UpdateCheckResponse;
using launcher::VersionInfo;

namespace {

template <typename Record, typename Json>
std::optional<Record> read(const Json& json) {
  try {
    return Record::fromJson(json);
  } catch (const FormatFailure&) {
    return std::nullopt;
  }
}

// Both JSON flavours must agree, and what was read must read back the same from its own JSON.
template <typename Record>
void check(const nlohmann::json& plain, const nlohmann::ordered_json& ordered) {
  const std::optional<Record> fromPlain = read<Record>(plain);
  const std::optional<Record> fromOrdered = read<Record>(ordered);
  FUZZ_CHECK(fromPlain == fromOrdered);
  if (!fromPlain) return;
  const std::optional<Record> again = read<Record>(fromPlain->toJson());
  FUZZ_CHECK(again == fromPlain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto plain = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  const auto ordered = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(plain.is_discarded() == ordered.is_discarded());
  if (plain.is_discarded()) return 0;
  check<UpdateCheckResponse>(plain, ordered);
  check<VersionInfo>(plain, ordered);

  const std::optional<UpdateCheckResponse> answer = read<UpdateCheckResponse>(plain);
  if (!answer || !answer->offersUpdate()) return 0;
  const VersionInfo& offer = *answer->versionInfo;
  try {
    // Installed: none, as on a new computer, where every offer is above it.
    const PackageSignature signature(launcher::TrustRoots::builtIn().packageKey);
    signature.check(offer, QStringLiteral("pellamy"), QStringLiteral("0.0.0"));
  } catch (const FormatFailure&) {
    return 0;
  }
  // Taken only for the application asked about, and only signed.
  FUZZ_CHECK(offer.targetApp == QLatin1String("pellamy"));
  FUZZ_CHECK(offer.signature && !offer.signature->isEmpty());
  return 0;
}
