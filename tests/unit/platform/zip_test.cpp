/*
 * Writes archives with ZipWriter and reads them back with ZipReader, comparing names, sizes,
 * times, permissions and content. A writer puts the archive on disk in close(), so the round trips
 * close it before a reader opens the path. The later tests alter finished archives byte by byte or
 * hand over unusable paths. They separate FormatFailure, for damaged data, from a plain Failure,
 * for files that can't be opened or written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "app/platform/failure.h"
#include "app/platform/zip_reader.h"
#include "app/platform/zip_writer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

using testsupport::randomBytes;
using testsupport::writeFile;
using testsupport::readAll;

// Keeps the reader's order, so a comparison with a list checks the sequence as well as the names.
QStringList namesOf(const ZipReader& reader) {
  QStringList names;
  for (const ZipReader::Entry& entry : reader.entries()) names << entry.name;
  return names;
}

// Gives each test its own temporary folder, which goes away with the fixture, so archive names
// such as a.zip can be reused between tests.
class ZipTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

// An even number of seconds: DOS time keeps two-second steps.
const QDateTime kStamp = QDateTime(QDate(2024, 3, 9), QTime(14, 25, 36));

TEST_F(ZipTest, BytesAndFilesComeBackWithTheirContentSizeAndTime) {
  const QByteArray small = QByteArray("hello, 收银端\n");
  // Larger than the write buffer and not a multiple of it, incompressible.
  const QByteArray large = randomBytes(3 * ZipReader::kWriteBuffer + 7, 42);
  const QByteArray fromDisk = QByteArray(500000, 'x') + "end";
  writeFile(path("source.bin"), fromDisk);
  const QDateTime diskStamp = QDateTime(QDate(2023, 11, 2), QTime(7, 0, 10));
  {
    // Setting a file time needs an open file, and ReadWrite keeps the content that was just
    // written. The inner scope closes the file before the writer is given its path.
    QFile source(path("source.bin"));
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    ASSERT_TRUE(source.setFileTime(diskStamp, QFileDevice::FileModificationTime));
  }

  ZipWriter writer(path("a.zip"));
  writer.addBytes("small.txt", small, kStamp);
  // One DOS step later than small.txt, 14:25:38 instead of 14:25:36, so a time shared between
  // entries would be noticed.
  writer.addBytes("dir/large.bin", large, kStamp.addSecs(2));
  // No time is passed here: the entry takes the modification time of the source, which is why
  // diskStamp is expected below.
  writer.addFile("from/disk.bin", path("source.bin"));
  writer.addBytes("empty.txt", QByteArray(), kStamp);
  EXPECT_FALSE(QFileInfo::exists(path("a.zip"))) << "nothing is on disk before close()";
  writer.close();
  ASSERT_TRUE(QFileInfo::exists(path("a.zip")));

  ZipReader reader(path("a.zip"));
  ASSERT_EQ(namesOf(reader), QStringList({"small.txt", "dir/large.bin", "from/disk.bin", "empty.txt"}));
  const auto& entries = reader.entries();
  EXPECT_EQ(entries[0].size, small.size());
  EXPECT_EQ(entries[1].size, large.size());
  EXPECT_EQ(entries[2].size, fromDisk.size());
  EXPECT_EQ(entries[3].size, 0);
  EXPECT_EQ(entries[0].modified, kStamp);
  EXPECT_EQ(entries[1].modified, kStamp.addSecs(2));
  EXPECT_EQ(entries[2].modified, diskStamp);
  for (const auto& entry : entries) EXPECT_FALSE(entry.isDirectory) << entry.name.toStdString();

  reader.extractEntry(0, path("out-small.txt"));
  reader.extractEntry(1, path("out-large.bin"));
  reader.extractEntry(2, path("out-disk.bin"));
  reader.extractEntry(3, path("out-empty.txt"));
  EXPECT_EQ(readAll(path("out-small.txt")), small);
  EXPECT_EQ(readAll(path("out-large.bin")), large);
  EXPECT_EQ(readAll(path("out-disk.bin")), fromDisk);
  EXPECT_TRUE(QFileInfo(path("out-empty.txt")).isFile());
  EXPECT_EQ(QFileInfo(path("out-empty.txt")).size(), 0);
}

// Stored entries reach the reader's file source in reads as big as its buffer, which start part
// way into it; going back to an entry read before seeks back past it.
TEST_F(ZipTest, StoredEntriesComeBackWholeInAnyOrder) {
  // Three full buffers and seven bytes more, so the last read is a short one. The second block
  // below is one byte less than a buffer and fits in a single read.
  const QByteArray first = randomBytes(3 * ZipReader::kWriteBuffer + 7, 1);
  const QByteArray small = QByteArray("small, stored\n");
  const QByteArray second = randomBytes(ZipReader::kWriteBuffer - 1, 2);
  ZipWriter writer(path("stored.zip"), ZipWriter::Compression::store);
  writer.addBytes("first.bin", first);
  writer.addBytes("small.txt", small);
  writer.addBytes("second.bin", second);
  writer.close();

  ZipReader reader(path("stored.zip"));
  // Entry 0 is read after entry 2 and again after entry 1, so the source has to move backwards
  // twice. The output file is the same each time, which also makes each extraction replace the
  // previous result.
  const std::vector<std::pair<int, QByteArray>> order = {{2, second}, {0, first}, {1, small}, {0, first}};
  for (const auto& [index, expected] : order) {
    reader.extractEntry(index, path("out.bin"));
    EXPECT_EQ(readAll(path("out.bin")), expected) << "entry " << index;
  }
}

TEST_F(ZipTest, ExtractingReplacesAnExistingFile) {
  ZipWriter writer(path("a.zip"));
  writer.addBytes("f.txt", "new");
  writer.close();
  // The old file has 100000 bytes and the new content three, so a target that was overwritten
  // without being cut would keep a long tail of 'o'.
  writeFile(path("f.txt"), QByteArray(100000, 'o'));
  ZipReader reader(path("a.zip"));
  reader.extractEntry(0, path("f.txt"));
  EXPECT_EQ(readAll(path("f.txt")), QByteArray("new"));
}

TEST_F(ZipTest, DirectoriesAreEntriesWithATrailingSlash) {
  ZipWriter writer(path("a.zip"));
  // The name comes without a slash here and with one on the next line; both are stored with
  // exactly one.
  writer.addDirectory("Data");
  writer.addDirectory("Data/sub/");
  writer.addBytes("Data/sub/x.txt", "x");
  writer.close();

  ZipReader reader(path("a.zip"));
  ASSERT_EQ(namesOf(reader), QStringList({"Data/", "Data/sub/", "Data/sub/x.txt"}));
  EXPECT_TRUE(reader.entries()[0].isDirectory);
  EXPECT_TRUE(reader.entries()[1].isDirectory);
  EXPECT_FALSE(reader.entries()[2].isDirectory);
}

TEST_F(ZipTest, EntriesKeepTheOrderTheyWereAddedIn) {
  // Neither alphabetical nor grouped by folder, with mixed case, so sorting of either kind would
  // change the list.
  const QStringList order = {"zeta.txt", "alpha.txt", "mid/", "mid/b.txt", "mid/a.txt", "Beta.txt", "0.txt"};
  ZipWriter writer(path("a.zip"));
  for (const QString& name : order) {
    if (name.endsWith('/')) {
      writer.addDirectory(name);
    } else {
      writer.addBytes(name, name.toUtf8());
    }
  }
  writer.close();
  ZipReader reader(path("a.zip"));
  EXPECT_EQ(namesOf(reader), order);
}

TEST_F(ZipTest, HostileNamesAreStoredExactlyAsGiven) {
  // Neither side normalizes or rejects a name. Extraction takes an index and a separate target
  // path, so code that builds a target from an entry name has to judge that name first.
  const QStringList names = {"../evil.txt",  "..\\evil.txt", "C:\\evil.txt",      "C:evil.txt",
                             "\\\\server\\share\\evil.txt", "/etc/evil", "./", "pellamy_backup/../../evil.txt",
                             "中文/文件.txt"};
  ZipWriter writer(path("a.zip"));
  for (const QString& name : names) writer.addBytes(name, "evil");
  writer.close();
  ZipReader reader(path("a.zip"));
  EXPECT_EQ(namesOf(reader), names);
  // The entry was added with addBytes and has content, yet the trailing slash alone makes it read
  // as a folder.
  EXPECT_TRUE(reader.entries()[6].isDirectory) << "\"./\" reads as a folder entry";
}

TEST_F(ZipTest, AnArchiveWithoutEntriesIsStillWritten) {
  ZipWriter writer(path("empty.zip"));
  writer.close();
  ZipReader reader(path("empty.zip"));
  EXPECT_TRUE(reader.entries().isEmpty());
}

TEST_F(ZipTest, AWriterThatIsNotClosedLeavesNothing) {
  {
    ZipWriter writer(path("dropped.zip"));
    // The block ends without close(), so the destructor has to drop the pending entry instead of
    // writing the archive.
    writer.addBytes("a.txt", "a");
  }
  EXPECT_FALSE(QFileInfo::exists(path("dropped.zip")));
}

TEST_F(ZipTest, AnUnwritablePathFailsAtClose) {
  // Neither the constructor nor addBytes reports the missing folder; they stand outside
  // EXPECT_THROW, so an exception from them would fail the test.
  ZipWriter writer(path("missing-folder/a.zip"));
  writer.addBytes("a.txt", "a");
  EXPECT_THROW(writer.close(), Failure);
  EXPECT_FALSE(QFileInfo::exists(path("missing-folder/a.zip")));
}

#ifndef _WIN32
TEST_F(ZipTest, ExecutableFilesStayExecutable) {
  writeFile(path("run.sh"), "#!/bin/sh\n");
  ASSERT_TRUE(QFile::setPermissions(path("run.sh"), QFile::permissions(path("run.sh")) | QFileDevice::ExeOwner));
  ZipWriter writer(path("a.zip"));
  // addFile carries over the mode of its source, while the entry made from bytes below has no
  // source file and must come out without the execute bit.
  writer.addFile("run.sh", path("run.sh"));
  writer.addBytes("plain.txt", "x");
  writer.close();
  ZipReader reader(path("a.zip"));
  reader.extractEntry(0, path("out-run.sh"));
  reader.extractEntry(1, path("out-plain.txt"));
  EXPECT_TRUE(QFileInfo(path("out-run.sh")).isExecutable());
  EXPECT_FALSE(QFileInfo(path("out-plain.txt")).isExecutable());
}
#endif

// ---- damaged archives ------------------------------------------------------------------------

template <typename Fn>
std::optional<QString> formatFailureOf(Fn&& fn) {
  // Returns the message of a FormatFailure. Another standard exception, or no exception, is
  // recorded as a test failure and gives nullopt, so callers can simply test the result for true.
  try {
    fn();
  } catch (const FormatFailure& failure) {
    return failure.message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a FormatFailure: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no failure";
  return std::nullopt;
}

TEST_F(ZipTest, BytesThatAreNoArchiveAreAFormatFailureWithLibzipsText) {
  writeFile(path("not.zip"), "this is not a zip archive at all, just some text that is long enough");
  // The constructor already checks the format, so building the reader is enough to get the
  // failure.
  const auto message = formatFailureOf([&] { ZipReader reader(path("not.zip")); });
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->contains("Not a zip archive")) << message->toStdString();
  EXPECT_TRUE(message->contains(path("not.zip"))) << message->toStdString();
}

TEST_F(ZipTest, AnEmptyFileIsAFormatFailure) {
  writeFile(path("empty.zip"), QByteArray());
  EXPECT_TRUE(formatFailureOf([&] { ZipReader reader(path("empty.zip")); }));
}

TEST_F(ZipTest, ATruncatedArchiveIsAFormatFailure) {
  ZipWriter writer(path("a.zip"));
  // Random bytes hardly shrink, so the archive is a little over 400000 bytes and half of it ends
  // near the boundary of the two entries. The central directory sits at the end of a zip file and
  // is lost with the second half.
  writer.addBytes("a.bin", randomBytes(200000, 7));
  writer.addBytes("b.bin", randomBytes(200000, 8));
  writer.close();
  QByteArray bytes = readAll(path("a.zip"));
  writeFile(path("cut.zip"), bytes.left(bytes.size() / 2));
  EXPECT_TRUE(formatFailureOf([&] { ZipReader reader(path("cut.zip")); }));
}

TEST_F(ZipTest, DamagedEntryDataIsAFormatFailureAndLeavesNoPartialFile) {
  ZipWriter writer(path("a.zip"));
  QByteArray text;
  // Numbered lines compress well but still leave a compressed stream long enough to damage in the
  // middle.
  for (int i = 0; i < 40000; ++i) text += QByteArray::number(i) + " line of a compressible text\n";
  writer.addBytes("big.txt", text);
  writer.close();
  QByteArray bytes = readAll(path("a.zip"));
  // The compressed data starts after the 30-byte local header and the name; spoil its middle.
  const int start = 30 + 7;
  // Signature of a central directory record. There is one entry, so its record follows the data
  // and marks where the data ends.
  const int end = bytes.lastIndexOf("PK\x01\x02");
  // Also catches a signature that wasn't found: -1 - 37 is far below 1000.
  ASSERT_GT(end - start, 1000);
  // Inverts 64 bytes from a third of the way in; inverting changes each byte whatever it held.
  // With data from 37 to 3037, that would be bytes 1037 to 1100.
  for (int i = start + (end - start) / 3; i < start + (end - start) / 3 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  writeFile(path("spoiled.zip"), bytes);

  // The directory is untouched, so opening succeeds and the damage comes to light during
  // extraction, after output may have begun. The target must be gone afterwards.
  ZipReader reader(path("spoiled.zip"));
  ASSERT_EQ(reader.entries().size(), 1);
  EXPECT_TRUE(formatFailureOf([&] { reader.extractEntry(0, path("out.txt")); }));
  EXPECT_FALSE(QFileInfo::exists(path("out.txt")));
}

// The data's CRC still matches, so only its length can tell the directory is wrong.
TEST_F(ZipTest, AnEntryLongerOrShorterThanItsDirectorySaysIsAFormatFailureAndLeavesNoFile) {
  // 30 characters repeated 40 times make 1200 bytes, so the sizes claimed below are 1201, 1199 and
  // 0.
  const QByteArray text = QByteArray("a line of a compressible text\n").repeated(40);
  ZipWriter writer(path("a.zip"));
  writer.addBytes("a.txt", text);
  writer.close();
  const QByteArray bytes = readAll(path("a.zip"));
  const qsizetype directory = bytes.lastIndexOf("PK\x01\x02");
  ASSERT_GT(directory, 0);
  const qsizetype sizeField = directory + 24;  // the uncompressed size, little-endian

  // The zero shows that an entry claimed to be empty is still checked against its data and doesn't
  // simply produce an empty file.
  for (const qint64 claimed : {text.size() + 1, text.size() - 1, qint64{0}}) {
    SCOPED_TRACE(claimed);
    QByteArray changed = bytes;
    // Writes the lowest byte first: 1201 is 0x04B1, so the field becomes B1 04 00 00.
    for (int i = 0; i < 4; ++i) changed[sizeField + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
    writeFile(path("changed.zip"), changed);
    ZipReader reader(path("changed.zip"));
    ASSERT_EQ(reader.entries().size(), 1);
    // Opening takes the size from the directory as it stands, which leaves the comparison with the
    // real length to extractEntry.
    ASSERT_EQ(reader.entries()[0].size, claimed);
    EXPECT_TRUE(formatFailureOf([&] { reader.extractEntry(0, path("out.txt")); }));
    EXPECT_FALSE(QFileInfo::exists(path("out.txt")));
  }
}

TEST_F(ZipTest, AMissingFileIsAPlainFailure) {
  // Handlers are tried in order, so the one that rejects FormatFailure comes before the one that
  // accepts Failure.
  try {
    ZipReader reader(path("missing.zip"));
    FAIL() << "no failure";
  } catch (const FormatFailure&) {
    FAIL() << "a missing file is not damaged data";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.message().contains(path("missing.zip")));
  }
}

TEST_F(ZipTest, AnUnwritableTargetIsAPlainFailure) {
  ZipWriter writer(path("a.zip"));
  writer.addBytes("a.txt", "a");
  writer.close();
  ZipReader reader(path("a.zip"));
  // A folder already has the target's name, so no file can be created there. The failed extraction
  // must not remove it while cleaning up.
  ASSERT_TRUE(QDir().mkpath(path("taken")));
  EXPECT_THROW(reader.extractEntry(0, path("taken")), Failure);
  EXPECT_TRUE(QFileInfo(path("taken")).isDir());
}

}  // namespace
}  // namespace launcher
