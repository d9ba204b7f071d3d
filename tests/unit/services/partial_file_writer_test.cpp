#include "app/services/partial_file_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <csignal>
#include <vector>

#include "app/platform/failure.h"

namespace launcher {
namespace {

constexpr qint64 kBatch = PartialFileWriter::kWriteBatch;

QByteArray piece(qint64 size, char tag) {
  QByteArray bytes(size, tag);
  // Each piece's first byte tells where it landed.
  if (size > 0) bytes[0] = static_cast<char>(tag + 1);
  return bytes;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Mix {
  const char* name;
  std::vector<qint64> sizes;
  friend void PrintTo(const Mix& mix, std::ostream* out) { *out << mix.name; }
};

class PartialFileWriterOrder : public ::testing::TestWithParam<Mix> {};

// Small pieces wait in the batch, big ones go straight out: the file must still hold every byte
// in the order it arrived.
TEST_P(PartialFileWriterOrder, TheFileHoldsEveryPieceInOrder) {
  QTemporaryDir dir;
  const QString path = dir.filePath("package.part");
  QByteArray expected = "present";
  {
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write(expected);
  }
  PartialFileWriter writer(path);
  writer.open(true);
  char tag = 'a';
  for (const qint64 size : GetParam().sizes) {
    const QByteArray bytes = piece(size, tag);
    tag = static_cast<char>(tag + 2);
    expected += bytes;
    writer.write(bytes);
  }
  writer.close();
  EXPECT_EQ(readAll(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, PartialFileWriterOrder,
    ::testing::Values(Mix{"small pieces only", {1000, 70000, 5, 200000, 100}},
                      Mix{"a big piece after small ones", {1000, 3 * kBatch, 17}},
                      Mix{"exactly one batch, then one byte", {kBatch, 1, kBatch - 1, 1}},
                      Mix{"big pieces back to back", {4 * kBatch, kBatch + 1, 2 * kBatch}},
                      Mix{"a small piece that fills the batch", {kBatch - 10, 10, 10}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A disk that fills up mid-write takes part of a piece and then refuses. Reported as written, the
// file would lack bytes the download's hash has already counted.
TEST(PartialFileWriterTest, AShortWriteIsAFailure) {
  QTemporaryDir dir;
  const QString path = dir.filePath("package.part");
  PartialFileWriter writer(path);
  writer.open(false);

  // A file size limit acts like a full disk: the write stops at the limit, the next one fails.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QString message;
  try {
    writer.write(QByteArray(2 * kBatch, 'p'));
  } catch (const Failure& failure) {
    message = failure.message();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_TRUE(message.startsWith(QStringLiteral("写入下载文件失败"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("100000"))) << message.toStdString();
}

}  // namespace
}  // namespace launcher
