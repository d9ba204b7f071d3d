#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace launcher {

class Sha256;

// One-frame zstd compression and patches ("patch from" a base file) over libzstd. Every frame
// records its content size. A damaged frame raises FormatFailure, a file that cannot be read or
// written raises Failure.
namespace zstdframes {

// Publisher side: whole files, no memory limit beyond the files themselves.
void compressFile(const QString& source, const QString& target, int level);
// A frame that rebuilds `target` when decompressed with `base` as its prefix. Neither file may be
// empty (a mapping of nothing cannot be a prefix).
void makePatch(const QString& base, const QString& target, const QString& patchFile, int level);

// Decompresses one frame, fed in pieces as they are read, into the file `target`, handing every
// byte written to `hash`. Memory stays at the frame's window, whatever the file's size. A frame
// that would write more or fewer than `expectedSize` bytes is refused as damaged.
class FrameToFile {
 public:
  FrameToFile(const QString& target, qint64 expectedSize, Sha256& hash);
  ~FrameToFile();
  FrameToFile(const FrameToFile&) = delete;
  FrameToFile& operator=(const FrameToFile&) = delete;

  void feed(const char* data, qint64 size);
  // The frame must have ended; the file is flushed and closed.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> _state;
};

// Rebuilds `target` (exactly `expectedSize` bytes, more than 0) from the file `base` and a patch
// frame, feeding the result to `hash`. Base and target are mapped, not read into memory.
void applyPatch(const QString& base, const QByteArray& patch, const QString& target, qint64 expectedSize,
                Sha256& hash);

}  // namespace zstdframes
}  // namespace launcher
