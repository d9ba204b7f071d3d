/*
 * Points OPENSSL_CONF at a configuration naming a probe module, hashes through Sha256, and checks
 * that the probe left no mark file behind.
 */
#include "app/platform/crypto_library.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/platform/sha256.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

// Its own program: the configuration must be offered before anything in the process has called
// libcrypto.
TEST(CryptoLibraryTest, AnOpenSslConfigurationIsNeverRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString mark = dir.filePath(QStringLiteral("module-loaded"));
  const QString config = dir.filePath(QStringLiteral("openssl.cnf"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("openssl_conf = init\n"
             "[init]\nproviders = providers\n"
             "[providers]\nplanted = planted\n"
             "[planted]\nmodule = " LAUNCHER_TEST_CONFIG_PROBE "\nactivate = 1\n");
  file.close();
  // Both variables have to be in place before the first digest, as libcrypto takes its
  // configuration when it initialises.
  qputenv("OPENSSL_CONF", QFile::encodeName(config));
  qputenv("PELLAMY_TEST_CONFIG_MARK", QFile::encodeName(mark));

  Sha256 digest;
  digest.update("abc", 3);
  // The right digest proves the hashing really ran, so a missing mark cannot come from code that
  // did nothing.
  EXPECT_EQ(digest.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(QFile::exists(mark)) << "libcrypto read the configuration and loaded the module it names";
}

}  // namespace
}  // namespace launcher
