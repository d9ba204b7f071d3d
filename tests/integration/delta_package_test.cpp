// Deltas made by the publisher and applied by the launcher: every kind of change round-trips to
// the tree the full package unpacks to, and anything about the installed copy or the delta that is
// not as published stops the build with a reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <atomic>

#include "app/models/delta_manifest.h"
#include "app/models/file_index.h"
#include "app/platform/failure.h"
#include "app/platform/sha256.h"
#include "app/platform/zip_reader.h"
#include "app/platform/zip_writer.h"
#include "app/services/delta_tree_builder.h"
#include "tests/support/test_files.h"
#include "tools/update-server/delta_publisher.h"

namespace {

using launcher::DeltaManifest;
using launcher::FileIndex;
using Source = DeltaManifest::Source;
using Files = QMap<QString, QByteArray>;

// A name ending in "/" is an empty folder; a name starting with "*" is a program.
void writePackage(const QString& zip, const Files& files, const QString& scratch) {
  // QMap hands out its keys in sorted order, so the entry order does not depend on how a test
  // lists its files.
  launcher::ZipWriter writer(zip);
  int n = 0;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it.key().endsWith('/')) {
      writer.addDirectory(it.key());
    } else if (it.key().startsWith('*')) {
      // A program goes through a real file so that its executable permission can be set on disk;
      // addBytes() is given nothing but a name and content. The counter keeps several programs of
      // one package apart.
      const QString source = scratch + "/program-" + QString::number(n++);
      testsupport::writeFile(source, it.value(), true);
      writer.addFile(it.key().mid(1), source);
    } else {
      writer.addBytes(it.key(), it.value());
    }
  }
  writer.close();
}

void unpack(const QString& zip, const QString& folder) {
  launcher::ZipReader reader(zip);
  for (int i = 0; i < reader.entries().size(); ++i) {
    const QString target = folder + "/" + reader.entries()[i].name;
    if (reader.entries()[i].isDirectory) {
      QDir().mkpath(target);
    } else {
      // Parent folders are made for each file because a package need not list them: "lib/core.dll"
      // may come without an entry for "lib/".
      QDir().mkpath(QFileInfo(target).absolutePath());
      reader.extractEntry(i, target);
    }
  }
}

// Every file with its content and whether it runs, and every folder, relative to the root.
QMap<QString, QByteArray> treeOf(const QString& root) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(root).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      // The trailing slash keeps an empty folder apart from an empty file: "logs/" and "logs" are
      // different keys although both have empty content.
      tree.insert(relative + "/", {});
    } else {
      const bool runs = it.fileInfo().permissions() & QFileDevice::ExeOwner;
      // The permission becomes part of the value, so comparing two trees also catches a program
      // that lost its executable bit: content "x" reads as "x<runs>".
      tree.insert(relative, testsupport::readAll(path) + (runs ? "<runs>" : ""));
    }
  }
  return tree;
}

// All the work happens inside one temporary folder under fixed names. publish() comes first: it
// makes the packages, the delta, the installed copy and `indexJson`, which expectation() and
// build() then rely on. Tests damage the installed copy or the delta between publish() and
// build().
class DeltaPackageTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }

  // Publishes base and target, unpacks the base as the installed copy; returns the delta's plan.
  launcher::DeltaPlan publish(const Files& base, const Files& target) {
    writePackage(path("base.zip"), base, dir.path());
    writePackage(path("target.zip"), target, dir.path());
    const FileIndex baseIndex = FileIndex::ofPackage(path("base.zip"));
    const FileIndex targetIndex = FileIndex::ofPackage(path("target.zip"));
    // Kept as the exact bytes handed to makeDelta(), since expectation() hashes them again and
    // another serialisation could give another hash.
    indexJson = targetIndex.toJson();
    made = updateserver::makeDelta("pellamy", {path("base.zip"), baseIndex, "1.0.0"},
                                   {path("target.zip"), targetIndex, "1.1.0"}, indexJson, path("delta.zip"));
    unpack(path("base.zip"), path("installed"));
    return launcher::readDeltaPlan(path("delta.zip"), expectation());
  }

  // Valid only after publish(), because the hash is taken from the index stored there. Tests
  // change one field of the result to get an expectation the delta cannot meet.
  launcher::DeltaExpectation expectation() const {
    return {"pellamy", "1.0.0", "1.1.0", launcher::sha256Hex(indexJson)};
  }

  void build(const launcher::DeltaPlan& plan) {
    // Stays false throughout, so no build here ends through the stop flag.
    const std::atomic<bool> stop = false;
    launcher::buildDeltaTree(path("delta.zip"), plan, path("installed"), path("staging"), {}, stop);
  }

  // The failure text of building the published delta.
  QString buildFailure(const launcher::DeltaPlan& plan) {
    try {
      build(plan);
    } catch (const launcher::Failure& failure) {
      return failure.message();
    }
    // Stands for success, so one string comparison covers both outcomes. An exception that is not
    // a launcher::Failure passes through and fails the test.
    return "<built>";
  }

  QTemporaryDir dir;
  QByteArray indexJson;
  updateserver::DeltaPackage made;
};

// One published change and the plan it must lead to. Keys of `sources` are paths as they stand in
// the package, so the "*" that marks a program in `base` and `target` is left out there, and an
// empty folder such as "logs/" has no entry.
struct DeltaRow {
  const char* name;
  Files base;
  Files target;
  // How each file of the target is made.
  QMap<QString, Source> sources;
  QStringList removed = {};
};

// Without this, gtest would print the raw bytes of the struct when a row fails.
void PrintTo(const DeltaRow& row, std::ostream* out) { *out << row.name; }

class DeltaRoundTrip : public DeltaPackageTest, public ::testing::WithParamInterface<DeltaRow> {};

TEST_P(DeltaRoundTrip, BuildsTheTreeTheFullPackageUnpacksTo) {
  const DeltaRow& row = GetParam();
  const launcher::DeltaPlan plan = publish(row.base, row.target);
  build(plan);
  unpack(path("target.zip"), path("full"));

  EXPECT_EQ(treeOf(path("staging")), treeOf(path("full")));
  // Collected in a map so that the comparison does not depend on the order of the steps in the
  // manifest.
  QMap<QString, Source> sources;
  for (const DeltaManifest::Step& step : plan.manifest.steps) sources.insert(step.path, step.source);
  EXPECT_EQ(sources, row.sources);
  EXPECT_EQ(plan.manifest.removed, row.removed);
}

const QByteArray kBig = testsupport::randomBytes(200000, 1);
// Replacing five bytes with five keeps the length; inserting 22 then shifts all that follows, so
// 200000 bytes become 200022. A patch has to cope with both. With a shorter input, insert() first
// pads with spaces up to position 150000, so 20000 bytes become 150022.
QByteArray edited(QByteArray bytes) {
  bytes.replace(1000, 5, "EDIT!");
  return bytes.insert(150000, "inserted in the middle");
}

// Some rows pin choices that are easy to break. A renamed file counts as `same`, with its old path
// listed as removed. A file that was or becomes empty travels whole, as does one that grows from
// 300 bytes to about 3 MB. Files under Data/ and tokens/ travel whole even when both versions are
// identical.
INSTANTIATE_TEST_SUITE_P(
    Changes, DeltaRoundTrip,
    ::testing::Values(
        DeltaRow{"changed", {{"lib/core.dll", kBig}}, {{"lib/core.dll", edited(kBig)}}, {{"lib/core.dll", Source::patch}}},
        DeltaRow{"added", {{"a.txt", "a"}}, {{"a.txt", "a"}, {"new/b.bin", kBig}},
                 {{"a.txt", Source::same}, {"new/b.bin", Source::whole}}},
        DeltaRow{"removed", {{"a.txt", "a"}, {"old.txt", "gone"}}, {{"a.txt", "a"}}, {{"a.txt", Source::same}}, {"old.txt"}},
        DeltaRow{"renamed", {{"old/name.bin", kBig}}, {{"new/name.bin", kBig}}, {{"new/name.bin", Source::same}},
                 {"old/name.bin"}},
        DeltaRow{"empty files", {{"empty.txt", ""}, {"was-empty.txt", ""}, {"to-empty.txt", "text"}},
                 {{"empty.txt", ""}, {"was-empty.txt", "now text"}, {"to-empty.txt", ""}},
                 {{"empty.txt", Source::same}, {"was-empty.txt", Source::whole}, {"to-empty.txt", Source::whole}}},
        DeltaRow{"binary identical", {{"a.bin", kBig}, {"b.bin", "b"}}, {{"a.bin", kBig}, {"b.bin", "b"}},
                 {{"a.bin", Source::same}, {"b.bin", Source::same}}},
        DeltaRow{"small to large", {{"grow.dat", kBig.left(300)}},
                 {{"grow.dat", kBig.left(300) + testsupport::randomBytes(3000000, 2)}}, {{"grow.dat", Source::whole}}},
        DeltaRow{"shop data travels whole", {{"Data/seed.db", kBig}, {"tokens/t", "t"}},
                 {{"Data/seed.db", kBig}, {"tokens/t", "t"}},
                 {{"Data/seed.db", Source::whole}, {"tokens/t", Source::whole}}},
        DeltaRow{"programs and empty folders", {{"*pellamy.exe", kBig}}, {{"*pellamy.exe", edited(kBig)}, {"logs/", {}}},
                 {{"pellamy.exe", Source::patch}}}),
    [](const ::testing::TestParamInfo<DeltaRow>& info) {
      std::string name = info.param.name;
      // gtest allows only letters, digits and underscores in test names, so "empty files" becomes
      // "empty_files". The cast matters because std::isalnum is undefined for negative values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(DeltaPackageTest, AOnePercentChangeTravelsAsAFractionOfThePackage) {
  Files base;
  Files target;
  for (int i = 0; i < 100; ++i) {
    // A different last argument for each file gives each its own content, so an unchanged file can
    // only match itself.
    const QByteArray content = testsupport::randomBytes(20000, 100 + i);
    base.insert(QString("bin/file%1.dll").arg(i), content);
    target.insert(QString("bin/file%1.dll").arg(i), i == 7 ? edited(content) : content);
  }
  publish(base, target);
  // The package holds roughly 2 MB of random bytes that hardly compress, so the limit is about 100
  // KB, the size of some five of its files.
  EXPECT_LT(made.size, QFileInfo(path("target.zip")).size() / 20);
  // Only file 7 was edited; the counts show that it was patched and not sent whole, which the size
  // limit alone would not prove.
  EXPECT_EQ(made.same, 99);
  EXPECT_EQ(made.patched, 1);
  EXPECT_EQ(made.sha256, launcher::sha256OfFile(path("delta.zip")));
}

TEST_F(DeltaPackageTest, AShopsChangesThatTheDeltaDoesNotReadDoNotStopIt) {
  const launcher::DeltaPlan plan = publish({{"a.txt", "a"}, {"old.txt", "old"}, {"Data/shop.db", "shop"}},
                                           {{"a.txt", "a"}, {"Data/shop.db", "seed"}});
  // These writes come after publish(), which unpacks the base into the same folder. The delta has
  // no use for any of the three: old.txt is dropped, Data/shop.db travels whole and notes.txt is
  // in neither package.
  testsupport::writeFile(path("installed/old.txt"), "changed by the shop");
  testsupport::writeFile(path("installed/Data/shop.db"), "the shop's own data");
  testsupport::writeFile(path("installed/notes.txt"), "a file of the shop's");
  build(plan);
  // Staging gets the packaged content; the installed database is not carried over by the build.
  EXPECT_EQ(testsupport::readAll(path("staging/Data/shop.db")), "seed");
  EXPECT_FALSE(QFileInfo::exists(path("staging/old.txt")));
}

// Every way an installed copy or a delta can differ from what was published stops the build.
TEST_F(DeltaPackageTest, ADeltaThatDoesNotFitStopsWithItsReason) {
  const Files base{{"same.bin", kBig}, {"patched.dll", kBig}};
  const Files target{{"same.bin", kBig}, {"patched.dll", edited(kBig)}};
  // One plan serves all the builds below. Each case spoils a single installed file and puts it
  // right before the next, so that the reason reported belongs to that case alone.
  const launcher::DeltaPlan plan = publish(base, target);
  EXPECT_EQ(made.patched, 1);

  testsupport::writeFile(path("installed/same.bin"), kBig + "x");
  EXPECT_EQ(buildFailure(plan), "已安装的文件和基础版本不一样（可能被改过）: same.bin");
  testsupport::writeFile(path("installed/same.bin"), kBig);

  // Even a file that already has the target's content is refused, since the patch is made against
  // the base content.
  testsupport::writeFile(path("installed/patched.dll"), edited(kBig));
  EXPECT_EQ(buildFailure(plan), "已安装的文件和基础版本不一样（可能被改过）: patched.dll");
  QFile::remove(path("installed/patched.dll"));
  EXPECT_EQ(buildFailure(plan), "已安装的文件不见了: patched.dll");
  testsupport::writeFile(path("installed/patched.dll"), kBig);
  // With both files restored the same plan builds, so the failures came from the installed files,
  // and a staging folder used by failed attempts does not get in the way.
  EXPECT_EQ(buildFailure(plan), "<built>");

  // The signed index and the offer's versions are what the delta must carry.
  launcher::DeltaExpectation other = expectation();
  // Has the length of a SHA-256 in hex, so it is the mismatch that is reported and not a malformed
  // value.
  other.fileIndexSha256 = QString(64, 'a');
  EXPECT_THROW(
      {
        try {
          launcher::readDeltaPlan(path("delta.zip"), other);
        } catch (const launcher::Failure& e) {
          EXPECT_EQ(e.message(), "增量包的文件清单与签名的不符");
          // Thrown again so that EXPECT_THROW sees it: the inner catch checks the text, the outer
          // macro that something was thrown at all.
          throw;
        }
      },
      launcher::Failure);
  // Starts from a matching expectation again, so the base version is the only difference.
  other = expectation();
  other.baseVersion = "0.9.0";
  try {
    launcher::readDeltaPlan(path("delta.zip"), other);
    ADD_FAILURE() << "a delta from another base was taken";
  } catch (const launcher::Failure& e) {
    EXPECT_EQ(e.message(), "增量包做的是 pellamy 1.0.0 → 1.1.0，而这里要的是 pellamy 0.9.0 → 1.1.0");
  }
}

TEST_F(DeltaPackageTest, ADamagedFrameStopsTheBuild) {
  // The plan is read while the delta is still intact, so the damage can only come to light in the
  // build.
  const launcher::DeltaPlan plan =
      publish({{"patched.dll", kBig}}, {{"patched.dll", edited(kBig)}, {"whole.bin", testsupport::randomBytes(5000, 9)}});
  // The same delta with each frame's bytes flipped in the middle.
  launcher::ZipReader reader(path("delta.zip"));
  {
    launcher::ZipWriter writer(path("damaged.zip"), launcher::ZipWriter::Compression::store);
    for (int i = 0; i < reader.entries().size(); ++i) {
      QByteArray bytes = reader.entryBytes(i, 1 << 26);
      // Only entries with a slash in their name are altered; the rest are copied as they are. XOR
      // with a non-zero value is certain to change the byte, which writing a fixed value would not
      // be.
      if (reader.entries()[i].name.contains('/')) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
      writer.addBytes(reader.entries()[i].name, bytes);
    }
    writer.close();
  }
  // QFile::rename() does not overwrite an existing file, so the intact delta has to go first.
  QFile::remove(path("delta.zip"));
  QFile::rename(path("damaged.zip"), path("delta.zip"));
  const QString failure = buildFailure(plan);
  // Either message is right: a flipped byte may make the data undecodable, or it may decode to
  // wrong content that the checksum then catches.
  EXPECT_TRUE(failure.startsWith("增量数据已损坏") || failure.startsWith("增量生成的文件校验不符")) << failure.toStdString();
}

TEST_F(DeltaPackageTest, AnIndexWithUnsafePathsIsRefused) {
  // Besides climbing out of the folder, the list covers names Windows treats specially: a drive
  // letter, the device name "con", and a trailing dot and space, which it drops. "a\\\\b" is two
  // backslashes in the JSON text and a single one once parsed.
  for (const char* bad : {"../evil", "C:/evil", "a/../../evil", "con.txt", "a\\\\b", "dots/../x", "trailing. "}) {
    // Everything but the path is well formed, so the path is the only cause for refusal.
    const QByteArray json = QByteArray(R"({"format":1,"files":[{"path":")") + bad +
                            R"(","size":1,"sha256":")" + QByteArray(64, 'a') + R"("}],"folders":[]})";
    EXPECT_THROW(FileIndex::fromJson(json), launcher::FormatFailure) << bad;
  }
  // Each path is fine by itself; the two differ only in case and would be one file on a file
  // system that ignores case.
  const QByteArray twins = QByteArray(R"({"format":1,"files":[{"path":"A.txt","size":1,"sha256":")") +
                           QByteArray(64, 'a') + R"("},{"path":"a.txt","size":1,"sha256":")" + QByteArray(64, 'a') +
                           R"("}],"folders":[]})";
  EXPECT_THROW(FileIndex::fromJson(twins), launcher::FormatFailure);
}

}  // namespace
