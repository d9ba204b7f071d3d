#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>

namespace testsupport {

// Trusts a certificate for as long as it lives, as if a real authority had issued it.
class TrustedForTheTest {
 public:
  explicit TrustedForTheTest(const QSslCertificate& certificate) : _previous(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration trusting = _previous;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
  }
  ~TrustedForTheTest() { QSslConfiguration::setDefaultConfiguration(_previous); }
  TrustedForTheTest(const TrustedForTheTest&) = delete;
  TrustedForTheTest& operator=(const TrustedForTheTest&) = delete;

 private:
  QSslConfiguration _previous;
};

}  // namespace testsupport
