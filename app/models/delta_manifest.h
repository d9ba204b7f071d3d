#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace launcher {

// What a delta package holds besides its data: how to make each file of the new release from the
// installed one. The package is a ZIP of stored entries: this record as "delta.json", the new
// release's file index as "index.json", and one zstd frame per patched or whole file.
struct DeltaManifest {
  static constexpr const char* kManifestEntry = "delta.json";
  static constexpr const char* kIndexEntry = "index.json";

  enum class Source {
    same,   // copied from the installed file at basePath
    patch,  // the frame at `entry`, decompressed with the installed file at basePath as its prefix
    whole,  // the frame at `entry`, decompressed alone
  };
  struct Step {
    QString path;
    Source source = Source::whole;
    // same, patch: the installed file it is made from, and that file's SHA-256 in the base release.
    QString basePath;
    QString baseSha256;
    // patch, whole: the ZIP entry holding the frame.
    QString entry;
    friend bool operator==(const Step&, const Step&) = default;
  };

  QString targetApp;
  // Version keys (version, "+" build).
  QString baseVersion;
  QString version;
  // One per file of the new release, in the index's order.
  QList<Step> steps;
  // Files of the base release the new one no longer has; for the record only.
  QStringList removed;

  QByteArray toJson() const;
  // Throws FormatFailure for anything but a well-formed manifest with safe paths.
  static DeltaManifest fromJson(const QByteArray& bytes);

  friend bool operator==(const DeltaManifest&, const DeltaManifest&) = default;
};

}  // namespace launcher
