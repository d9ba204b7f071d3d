#include "app/platform/streaming_sha256.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

using testsupport::randomBytes;
using testsupport::runTask;
using testsupport::writeFile;

// Feeds the bytes as a download receives them, in pieces of growing size, waiting on the backlog
// after each as the download does.
QCoro::Task<std::optional<QString>> feedAsReceived(StreamingSha256& hash, QByteArray bytes) {
  qsizetype offset = 0;
  qsizetype piece = 1;
  while (offset < bytes.size()) {
    const QByteArray chunk = bytes.mid(offset, piece);
    hash.feed(chunk);
    co_await hash.backlogUnderLimit();
    offset += chunk.size();
    piece = std::min<qsizetype>(piece * 3 + 7, 300 * 1024);
  }
  co_return co_await hash.finish();
}

struct Split {
  const char* name;
  qint64 onDisk;  // the part already in the file before receiving began
  friend void PrintTo(const Split& row, std::ostream* out) { *out << row.name; }
};

class StreamingSha256Split : public ::testing::TestWithParam<Split> {};

// The file is whole before the hash reads its part: reading past that part, or hashing the
// pieces out of order, gives another digest.
TEST_P(StreamingSha256Split, TheDigestIsTheWholeFiles) {
  const QByteArray bytes = randomBytes(3 * 1048576 + 13, 5);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("package.zip.part"));
  writeFile(path, bytes);
  const qint64 onDisk = GetParam().onDisk;

  // A backlog limit far below the package, so receiving has to wait for the hash.
  StreamingSha256 hash(64 * 1024);
  if (onDisk > 0) hash.feedFile(path, onDisk);
  const std::optional<QString> digest = runTask(feedAsReceived(hash, bytes.mid(onDisk)));

  EXPECT_EQ(digest, sha256OfFile(path));
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamingSha256Split,
                         ::testing::Values(Split{"nothing_on_disk", 0},
                                           // Beyond the file reader's 1 MiB chunk.
                                           Split{"resumed_after_one_and_a_half_MiB", 1572864 + 7},
                                           Split{"everything_on_disk", 3 * 1048576 + 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingSha256Test, APartThatCannotBeReadWhollyGivesNoDigest) {
  QTemporaryDir dir;
  const QString shorter = dir.filePath(QStringLiteral("shorter.part"));
  writeFile(shorter, randomBytes(100, 6));
  struct Row {
    const char* name;
    QString path;
  };
  for (const Row& row : {Row{"shorter than said", shorter},
                         Row{"missing", dir.filePath(QStringLiteral("gone.part"))}}) {
    SCOPED_TRACE(row.name);
    StreamingSha256 hash;
    hash.feedFile(row.path, 200);
    EXPECT_EQ(runTask(feedAsReceived(hash, randomBytes(100000, 7))), std::nullopt);
  }
}

}  // namespace
}  // namespace launcher
