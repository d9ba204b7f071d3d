#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace launcher {

// Every file and folder a release's package unpacks to, with each file's size and SHA-256. A
// delta is checked against it file by file, so its text is what a signature vouches for: the
// bytes toJson() gives are hashed as they are, never read and written again first.
struct FileIndex {
  struct File {
    // Relative, "/"-separated, as the package unpacks it.
    QString path;
    qint64 size = 0;
    // Lower-case hexadecimal.
    QString sha256;
    // Packed as a program on a Unix system (runnable there once unpacked).
    bool executable = false;
    friend bool operator==(const File&, const File&) = default;
  };

  // Sorted by path; no two paths equal when letter case is ignored (as Windows ignores it).
  QList<File> files;
  // Every folder, also those that only hold files, sorted.
  QStringList folders;

  qint64 totalSize() const;
  const File* find(const QString& path) const;

  QByteArray toJson() const;
  // Throws FormatFailure for anything but a well-formed index whose paths are all safe to join to
  // a folder (relative, no "..", no drive, no device or stream name, unique without regard to case).
  static FileIndex fromJson(const QByteArray& bytes);
  // Reads and hashes a package. Throws FormatFailure for an entry that would land outside the
  // folder or two entries whose names differ only by letter case, Failure when it cannot be read.
  static FileIndex ofPackage(const QString& zipPath);

  friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// Why a path cannot stand in an index; nothing when it can.
std::optional<QString> indexPathProblem(const QString& path);

// Data and Tokens hold a shop's own files: never taken from an installed copy.
bool isShopDataPath(const QString& path);

}  // namespace launcher
