/*
 * Builds, writes and reads back the list of files and folders in a release package. ofPackage
 * makes an index by hashing a ZIP, toJson turns one into text, and fromJson accepts such text only
 * after checking it. Both ways in put paths through indexPathProblem and requireUnique and leave
 * the lists sorted by path. That order is what find relies on for its binary search, so code that
 * fills the lists by hand must keep it.
 */
#include "app/models/file_index.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/models/json_record_reader.h"
#include "app/platform/failure.h"
#include "app/platform/sha256.h"
#include "app/platform/zip_reader.h"
#include "app/platform/entry_paths.h"

namespace launcher {
namespace {

constexpr int kFormat = 1;

QString folded(const QString& path) { return entrypaths::asciiLower(path); }

QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : path.left(slash);
}

// Adds the path's parent folders, outermost first.
void addParents(const QString& path, QSet<QString>& folders) {
  // For "a/b/c.txt" this inserts "a/b" and then "a", and stops when parentOf finds no slash and
  // returns an empty string. The set drops repeats and keeps no order, so ofPackage sorts the
  // folders afterwards.
  for (QString parent = parentOf(path); !parent.isEmpty(); parent = parentOf(parent)) folders.insert(parent);
}

// Paths with the same letters, other case, name one file on Windows.
void requireUnique(const QStringList& paths) {
  // Maps the folded path to its first spelling, so the message can show both. An exact repeat
  // clashes as well, and callers pass files and folders together, so a file "a" and a folder "A"
  // are also refused.
  QHash<QString, QString> seen;
  for (const QString& path : paths) {
    const QString key = folded(path);
    if (const auto it = seen.constFind(key); it != seen.constEnd()) {
      throw FormatFailure(QStringLiteral("文件清单里有只差大小写的路径: %1, %2").arg(*it, path));
    }
    seen.insert(key, path);
  }
}

}  // namespace

// Splitting at "/" keeps empty parts, so "/a", "a//b" and "a/" all fail as having an empty part,
// which also rules out absolute paths. Refusing the colon shuts out drive letters and NTFS stream
// names. Windows drops trailing dots and spaces, so "a." would land on the same file as "a". A
// device name counts with any extension: "NUL.txt" is refused, "console" is not.
std::optional<QString> indexPathProblem(const QString& path) {
  static const QRegularExpression forbidden(QStringLiteral("[\\\\:*?\"<>|\\x00-\\x1f]"));
  static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
  if (path.isEmpty()) return QStringLiteral("空路径");
  if (path.contains(forbidden)) return QStringLiteral("含有不允许的字符");
  for (const QString& part : path.split(QLatin1Char('/'))) {
    if (part.isEmpty()) return QStringLiteral("有空的一段");
    if (entrypaths::isDotsAndSpaces(part)) return QStringLiteral("有只由点或空格组成的一段");
    if (part.endsWith(QLatin1Char(' ')) || part.endsWith(QLatin1Char('.'))) return QStringLiteral("有以点或空格结尾的一段");
    if (device.match(part).hasMatch()) return QStringLiteral("用了设备名");
  }
  return std::nullopt;
}

// Looks at the first part only: "Data/x.db" matches, "app/data/x.db" does not.
bool isShopDataPath(const QString& path) {
  const QString top = folded(path.section(QLatin1Char('/'), 0, 0));
  return top == QLatin1String("data") || top == QLatin1String("tokens");
}

qint64 FileIndex::totalSize() const {
  qint64 total = 0;
  for (const File& file : files) total += file.size;
  return total;
}

// The comparison is case-sensitive and must be the order the files were sorted in. The pointer
// refers into the files list, so it is good only until that list changes or the index goes away.
const FileIndex::File* FileIndex::find(const QString& path) const {
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const File& file, const QString& wanted) { return file.path < wanted; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

QByteArray FileIndex::toJson() const {
  // ordered_json keeps keys in the order they are added, whereas plain json would sort them.
  // Changing that order, the indent or the final newline changes the bytes and with them their
  // hash.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["format"] = kFormat;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const File& file : files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = file.path.toStdString();
    entry["size"] = static_cast<std::int64_t>(file.size);
    entry["sha256"] = file.sha256.toStdString();
    // Written only when true; fromJson reads a missing key as false, so nothing is lost.
    if (file.executable) entry["executable"] = true;
    list.push_back(std::move(entry));
  }
  json["files"] = std::move(list);
  nlohmann::ordered_json folderList = nlohmann::ordered_json::array();
  for (const QString& folder : folders) folderList.push_back(folder.toStdString());
  json["folders"] = std::move(folderList);
  return QByteArray::fromStdString(json.dump(1)) + '\n';
}

FileIndex FileIndex::fromJson(const QByteArray& bytes) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which becomes a
  // FormatFailure like the other refusals here.
  const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (json.is_discarded()) throw FormatFailure(QStringLiteral("文件清单不是 JSON"));
  const JsonRecordReader<nlohmann::json> reader("FileIndex", json);
  if (reader.requiredInt64("format") != kFormat) throw FormatFailure(QStringLiteral("文件清单的格式不认识"));
  const auto files = json.find("files");
  const auto folders = json.find("folders");
  if (files == json.end() || !files->is_array() || folders == json.end() || !folders->is_array()) {
    throw FormatFailure(QStringLiteral("文件清单缺少 files 或 folders"));
  }
  static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
  FileIndex index;
  QStringList all;
  for (const nlohmann::json& entry : *files) {
    const JsonRecordReader<nlohmann::json> file("FileIndex.files", entry);
    // The reader's constructor has already refused an entry that is not an object. The optional
    // "executable" is treated more leniently than these keys: a value that is not a boolean counts
    // as false.
    File read{file.requiredString("path"), file.requiredInt64("size"), file.requiredString("sha256"), false};
    if (const auto it = entry.find("executable"); it != entry.end()) read.executable = it->is_boolean() && it->get<bool>();
    if (const std::optional<QString> problem = indexPathProblem(read.path)) {
      throw FormatFailure(QStringLiteral("文件清单的路径不安全: %1（%2）").arg(read.path, *problem));
    }
    // Size 0 passes, since a file may be empty.
    if (read.size < 0 || !sha.match(read.sha256).hasMatch()) {
      throw FormatFailure(QStringLiteral("文件清单的条目不完整: ") + read.path);
    }
    all << read.path;
    index.files << read;
  }
  for (const nlohmann::json& entry : *folders) {
    if (!entry.is_string()) throw FormatFailure(QStringLiteral("文件清单的文件夹不是文本"));
    const QString folder = QString::fromStdString(entry.get<std::string>());
    if (const std::optional<QString> problem = indexPathProblem(folder)) {
      throw FormatFailure(QStringLiteral("文件清单的路径不安全: %1（%2）").arg(folder, *problem));
    }
    all << folder;
    index.folders << folder;
  }
  requireUnique(all);
  const auto byPath = [](const File& a, const File& b) { return a.path < b.path; };
  // Unsorted text is refused, not sorted, because the find method depends on this order. is_sorted
  // lets equal neighbours through, but requireUnique has ruled those out just before.
  if (!std::is_sorted(index.files.begin(), index.files.end(), byPath) ||
      !std::is_sorted(index.folders.begin(), index.folders.end())) {
    throw FormatFailure(QStringLiteral("文件清单没有按路径排序"));
  }
  return index;
}

FileIndex FileIndex::ofPackage(const QString& zipPath) {
  ZipReader reader(zipPath);
  // A made-up folder that entry names are placed under to see where they would land; nothing is
  // written there.
  const entrypaths::Root root = entrypaths::rootOf(QStringLiteral("/package"));
  QHash<QString, File> byPath;
  QSet<QString> folders;
  for (int i = 0; i < reader.entries().size(); ++i) {
    const ZipReader::Entry& entry = reader.entries()[i];
    const entrypaths::Placement placed = entrypaths::place(root, entry.name);
    if (placed.where == entrypaths::Where::root) continue;
    if (placed.where == entrypaths::Where::outside) {
      throw FormatFailure(QStringLiteral("更新包包含非法路径: ") + entry.name);
    }
    // Cuts off the root and the slash after it: with the root "/package", "/package/bin/a.dll"
    // becomes "bin/a.dll". A root that already ends in a slash needs no extra character removed.
    const QString path = placed.path.mid(root.path.size() + (root.path.endsWith(QLatin1Char('/')) ? 0 : 1));
    if (const std::optional<QString> problem = indexPathProblem(path)) {
      throw FormatFailure(QStringLiteral("更新包的路径不能做增量: %1（%2）").arg(entry.name, *problem));
    }
    // Done for files as well as folders, so a package without separate folder entries still gets
    // its folders listed.
    addParents(path, folders);
    if (entry.isDirectory) {
      folders.insert(path);
      continue;
    }
    // Size and hash are both taken from the data handed to the callback, so they describe the same
    // bytes.
    Sha256 hash;
    qint64 size = 0;
    reader.readEntry(i, [&](const char* data, qint64 length) {
      hash.update(data, length);
      size += length;
    });
    // A later entry for the same file replaces it, as unpacking in archive order does.
    byPath.insert(path, File{path, size, hash.hexDigest(), reader.isExecutable(i)});
  }
  FileIndex index;
  // QHash iterates in no fixed order, so without the sort two runs over one package could give
  // different text.
  for (const File& file : byPath) index.files << file;
  std::sort(index.files.begin(), index.files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (const QString& folder : folders) {
    // A path recorded as a file is not listed as a folder too, since requireUnique would take the
    // exact repeat for a clash.
    if (!byPath.contains(folder)) index.folders << folder;
  }
  std::sort(index.folders.begin(), index.folders.end());
  QStringList all = index.folders;
  for (const File& file : index.files) all << file.path;
  requireUnique(all);
  return index;
}

}  // namespace launcher
