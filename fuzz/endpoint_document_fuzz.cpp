// The payload of the remote endpoint list: a version and the API base URLs to put first.
#include "app/vantrel/api_endpoints.h"
#include "app/vantrel/remote_endpoints.h"
#include "fuzz/fuzz_support.h"

using vantrel::ApiEndpoints;
using vantrel::RemoteEndpoints;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Malformed UTF-8 becomes U+FFFD here, so arbitrary bytes still reach the parser as text.
  const QString payload = QString::fromUtf8(fuzzsupport::bytesOf(data, size));
  const std::optional<RemoteEndpoints::Parsed> parsed = RemoteEndpoints::_parse(payload);
  // Rejecting a payload is a normal outcome; the checks below bind only accepted ones.
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->version > 0);
  FUZZ_CHECK(!parsed->urls.isEmpty());
  for (qsizetype i = 0; i < parsed->urls.size(); ++i) {
    const QString& url = parsed->urls[i];
    // Each accepted URL must already be in normal form, so normalizing it again changes nothing.
    FUZZ_CHECK(ApiEndpoints::normalize(url) == url);
    FUZZ_CHECK(QUrl(url).scheme().toLower() == QLatin1String("https"));
    // indexOf finds the first match: a copy of entry 0 at index 2 yields 0, not 2, and aborts.
    FUZZ_CHECK(parsed->urls.indexOf(url) == i);
  }
  return 0;
}
