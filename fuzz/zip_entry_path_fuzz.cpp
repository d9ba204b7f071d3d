// The guard that keeps a package's entries inside the install folder. The first byte picks the
// install folder (or says the first line is one); the rest is the entry's name.
#include <QDir>

#include "app/platform/entry_paths.h"
#include "fuzz/fuzz_support.h"

using namespace launcher::entrypaths;

namespace {

const char* const kRoots[] = {"/opt/Pellamy/app", "/", "C:/Users/Ann/AppData/Local/pellamy",
                              "/home/ann/.local/share/pellamy"};

bool isDotsOrSpacesOnly(const QString& part) {
  return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") && isDotsAndSpaces(part);
}

// The same join done by Qt's own path cleaning, to hold the guard's answer against. Qt keeps a
// ".." above the file-system root, which the file system itself does not.
QString joined(const Root& root, const QString& relative) {
  const QString separator = root.path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
  QString path = QDir::cleanPath(root.path + separator + relative);
  while (path == QLatin1String("/..") || path.startsWith(QLatin1String("/../"))) path.remove(0, 3);
  return path.isEmpty() ? QStringLiteral("/") : path;
}

bool startsWithinRoot(const QString& folded, const QString& foldedRoot) {
  if (folded == foldedRoot) return false;
  const QString prefix = foldedRoot.endsWith(QLatin1Char('/')) ? foldedRoot : foldedRoot + QLatin1Char('/');
  return folded.startsWith(prefix);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QString name = QString::fromUtf8(fuzzsupport::bytesOf(data + 1, size - 1));
  QString destination;
  const size_t choice = data[0] % (std::size(kRoots) + 1);
  if (choice < std::size(kRoots)) {
    destination = QString::fromLatin1(kRoots[choice]);
  } else {
    const qsizetype newline = name.indexOf(QLatin1Char('\n'));
    if (newline < 0) return 0;
    destination = QStringLiteral("/") + name.left(newline);
    name = name.mid(newline + 1);
  }

  const Root root = rootOf(destination);
  // Path cleaning keeps a ".." above the file-system root; no install folder is named so.
  if (root.parts.contains(QLatin1String(".."))) return 0;
  const Placement placement = place(root, name);
  QString relative = name;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString foldedRoot = asciiLower(root.path);
  const QString foldedJoin = asciiLower(joined(root, relative));

  switch (placement.where) {
    case Where::root:
      FUZZ_CHECK(foldedJoin == foldedRoot);
      break;
    case Where::inside: {
      // Strictly below the folder, spelled with the folder's own name, and clean.
      FUZZ_CHECK(placement.path.startsWith(root.path));
      FUZZ_CHECK(QDir::cleanPath(placement.path) == placement.path);
      FUZZ_CHECK(startsWithinRoot(asciiLower(placement.path), foldedRoot));
      FUZZ_CHECK(asciiLower(placement.path) == foldedJoin);
      const QStringList below = placement.path.mid(root.path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
      for (const QString& part : below) FUZZ_CHECK(!isDotsOrSpacesOnly(part) && part != QLatin1String(".."));
      break;
    }
    case Where::outside: {
      // Refused only for a reason: it leaves the folder, is absolute, names a drive, or has a
      // part Windows would rename.
      const bool absolute = relative.startsWith(QLatin1Char('/')) ||
                            (relative.size() >= 2 && relative[1] == QLatin1Char(':') &&
                             relative[0].unicode() < 128 && relative[0].isLetter());
      const QStringList parts = relative.split(QLatin1Char('/'));
      const bool renamed = std::any_of(parts.begin(), parts.end(), isDotsOrSpacesOnly);
      if (!absolute && !renamed) FUZZ_CHECK(!startsWithinRoot(foldedJoin, foldedRoot) && foldedJoin != foldedRoot);
      break;
    }
  }
  return 0;
}
