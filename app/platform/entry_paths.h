#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>

// Whether an archive entry's name stays inside the folder it is unpacked into, judged the Windows
// way. A header of its own so the judgement can be exercised without an unpacking.
namespace launcher::entrypaths {

inline QString asciiLower(const QString& text) {
  QString lower = text;
  for (QChar& c : lower) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return lower;
}

// A path part that Windows would not keep as written: only dots and spaces, beyond "." and "..".
inline bool isDotsAndSpaces(const QString& part) {
  return std::all_of(part.begin(), part.end(), [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); });
}

struct Root {
  QString path;        // absolute, normalised, "/" separated
  QStringList parts;   // its path parts
  QStringList folded;  // the same, ASCII lower case
};

inline Root rootOf(const QString& destination) {
  Root root;
  root.path = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(destination).absoluteFilePath()));
  root.parts = root.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& part : root.parts) root.folded << asciiLower(part);
  return root;
}

enum class Where { root, inside, outside };
struct Placement {
  Where where = Where::outside;
  QString path;  // for inside: the root's own spelling followed by the entry's remaining parts
};

// Where the root joined with the entry's name lands once normalised, "/" and "\" alike.
inline Placement place(const Root& root, const QString& name) {
  QString relative = name;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Absolute ("/etc/evil"), UNC ("\\server\share") and drive-relative or drive-absolute
  // ("C:evil", "C:\evil") names replace the root when Windows joins them.
  if (relative.startsWith(QLatin1Char('/'))) return {};
  if (relative.size() >= 2 && relative[1] == QLatin1Char(':') && relative[0].unicode() < 128 &&
      relative[0].isLetter()) {
    return {};
  }
  QStringList parts = root.parts;
  for (const QString& part : relative.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    if (isDotsAndSpaces(part)) return {};
    parts << part;
  }
  const qsizetype depth = root.parts.size();
  if (parts.size() < depth) return {};
  for (qsizetype i = 0; i < depth; ++i) {
    if (asciiLower(parts[i]) != root.folded[i]) return {};
  }
  if (parts.size() == depth) return {Where::root, root.path};
  QString path = root.path;
  for (qsizetype i = depth; i < parts.size(); ++i) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    path += parts[i];
  }
  return {Where::inside, path};
}

}  // namespace launcher::entrypaths
