/*
 * Checks Sha256 and its helpers sha256Hex and sha256OfFile against published digests and against
 * Qt's own SHA-256. Data goes in through update in pieces of any size, and the digest can be read
 * midway or repeatedly without ending the hash. File tests write into a temporary folder and
 * compare the file's digest with that of the same bytes in memory.
 */
#include "app/platform/sha256.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "app/platform/failure.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

// FIPS 180-2 / NIST examples.
TEST(Sha256Test, KnownVectors) {
  struct Row {
    QByteArray input;
    QString digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {QByteArray(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.digest.toStdString());
    EXPECT_EQ(sha256Hex(row.input), row.digest);
    Sha256 hash;
    hash.update(row.input.constData(), row.input.size());
    EXPECT_EQ(hash.hexDigest(), row.digest);
    // The raw digest is 256 bits, so 32 bytes against 64 hex characters. It is read after
    // hexDigest on the same object, which must not have used up the state.
    EXPECT_EQ(hash.digest().size(), 32);
  }
}

TEST(Sha256Test, StreamingInPiecesEqualsOneShotAndReadingMidwayChangesNothing) {
  QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  QRandomGenerator generator(42);
  // The upper bound is exclusive, so this gives 0 to 255, and the fixed seed repeats the same
  // bytes on each run.
  for (char& byte : data) byte = static_cast<char>(generator.bounded(256));

  Sha256 streamed;
  qsizetype offset = 0;
  qsizetype piece = 1;
  while (offset < data.size()) {
    const qsizetype size = std::min(piece, data.size() - offset);
    streamed.update(data.constData() + offset, size);
    // The first piece is one byte long, hence left(1). Later updates must carry on from the state
    // as it was before this reading.
    if (offset == 0) {
      EXPECT_EQ(streamed.hexDigest(), sha256Hex(data.left(1)));
    }
    offset += size;
    piece = piece * 3 + 1;  // 1, 4, 13, 40, ... bytes
  }
  // An empty update with a null pointer must leave the digest as it is.
  streamed.update(nullptr, 0);
  const QString expected =
      QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(streamed.hexDigest(), expected);
  EXPECT_EQ(streamed.hexDigest(), expected);  // reading again gives the same
}

TEST(Sha256Test, HexDigestIsLowerCase) {
  const QString digest = sha256Hex("Pellamy");
  EXPECT_EQ(digest, digest.toLower());
  EXPECT_EQ(digest.size(), 64);
}

TEST(Sha256Test, MovesItsState) {
  Sha256 first;
  first.update("ab");
  Sha256 second(std::move(first));
  second.update("c");
  EXPECT_EQ(second.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 third;
  third = std::move(second);
  EXPECT_EQ(third.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A moved-from hash throws instead of returning the digest of nothing, which would look like a
  // valid result.
  EXPECT_THROW(first.hexDigest(), Failure);
}

class Sha256FileTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The local QFile flushes and closes as it is destroyed here, so the bytes are on disk before
    // a test hashes the path.
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(Sha256FileTest, HashesAFileLargerThanOneChunk) {
  QByteArray data(5 * 1024 * 1024 + 3, Qt::Uninitialized);
  QRandomGenerator generator(7);
  for (char& byte : data) byte = static_cast<char>(generator.bounded(256));
  const QString path = write("package.zip", data);
  EXPECT_EQ(
      sha256OfFile(path),
      QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
}

TEST_F(Sha256FileTest, HashesAnEmptyFileAndANonAsciiName) {
  EXPECT_EQ(sha256OfFile(write("空.zip", {})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256FileTest, AFileThatCannotBeReadIsAFailureNamingIt) {
  const QString missing = dir.filePath("missing.zip");
  try {
    sha256OfFile(missing);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.message().contains(missing)) << failure.message().toStdString();
  }
  // The path exists but holds no readable bytes, so this is a different case from the missing file
  // above.
  EXPECT_THROW(sha256OfFile(dir.path()), Failure);  // a folder
}

}  // namespace
}  // namespace launcher
