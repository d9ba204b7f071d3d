#pragma once

#include <QByteArray>

namespace launcher {

// The User-Agent every transport sends unless a request names its own, so that operators can
// tell launcher versions apart in their access logs. Empty until the program sets it; Qt's own
// is sent then.
const QByteArray& userAgent();
void setUserAgent(const QByteArray& value);

}  // namespace launcher
