/*
 * Wraps libzstd for whole files and for patches against a base file. Compression streams a file
 * through fixed buffers, while making and applying a patch map their files and hand the base to
 * zstd as a prefix, so both sides must see the same base bytes. FrameToFile is the streaming
 * reader: construct it, feed it the pieces in order, then call finish, which alone tells a
 * complete file from a partial one. Errors leave as exceptions and may leave a partial target
 * behind.
 */
#include "app/platform/zstd_frames.h"

#include <zstd.h>

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <memory>

#include "app/platform/failure.h"
#include "app/platform/sha256.h"

namespace launcher::zstdframes {
namespace {

constexpr qint64 kChunk = 1048576;

[[noreturn]] void damaged(const QString& what, size_t code) {
  throw FormatFailure(QStringLiteral("增量数据已损坏: %1 (%2)").arg(what, QString::fromUtf8(ZSTD_getErrorName(code))));
}

void check(size_t code, const QString& what) {
  if (ZSTD_isError(code)) damaged(what, code);
}

// A file mapped for reading; the mapping ends with the object.
class ReadMapping {
 public:
  // The file stays open as a member because the mapping belongs to the QFile. Size 0 is refused
  // before map, which cannot map nothing.
  explicit ReadMapping(const QString& path) : _file(path) {
    if (!_file.open(QIODevice::ReadOnly)) {
      throw Failure(QStringLiteral("无法读取文件: %1 (%2)").arg(path, _file.errorString()));
    }
    _size = _file.size();
    if (_size <= 0) throw Failure(QStringLiteral("文件是空的，不能作为增量的基础: ") + path);
    _data = _file.map(0, _size);
    if (!_data) throw Failure(QStringLiteral("无法映射文件: %1 (%2)").arg(path, _file.errorString()));
  }
  const uchar* data() const { return _data; }
  size_t size() const { return static_cast<size_t>(_size); }

 private:
  QFile _file;
  qint64 _size = 0;
  uchar* _data = nullptr;
};

void writeAll(QFile& out, const char* data, qint64 size) {
  if (out.write(data, size) != size) {
    throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(out.fileName(), out.errorString()));
  }
}

void openForWriting(QFile& out) {
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(out.fileName(), out.errorString()));
  }
}

// QFile buffers writes and close() returns nothing, so the flush is where a failed last write can
// still be reported.
void closeWritten(QFile& out) {
  if (!out.flush()) throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(out.fileName(), out.errorString()));
  out.close();
}

// Enough window to reach from any byte of the result back to any byte of the base.
int windowLogFor(size_t base, size_t target) {
  // With a base of 3,000,000 and a target of 5,000,000 bytes the loop stops at 23, since 2^23 is
  // 8,388,608, and 24 is returned. The added bit covers both lengths together, 8,000,000 within
  // 16,777,216. Sizes beyond the library's range get its upper bound.
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  const size_t span = std::max(base, target);
  int log = bounds.lowerBound;
  while (log < bounds.upperBound && (size_t{1} << log) < span) ++log;
  return std::min(log + 1, bounds.upperBound);
}

}  // namespace

void compressFile(const QString& source, const QString& target, int level) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) throw Failure(QStringLiteral("无法读取文件: %1 (%2)").arg(source, in.errorString()));
  QFile out(target);
  openForWriting(out);
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level), source);
  // The pledge puts the size into the frame header, and zstd reports an error if the bytes fed
  // differ from it.
  check(ZSTD_CCtx_setPledgedSrcSize(context.get(), static_cast<unsigned long long>(in.size())), source);
  QByteArray input(kChunk, Qt::Uninitialized);
  QByteArray output(static_cast<qsizetype>(ZSTD_CStreamOutSize()), Qt::Uninitialized);
  for (;;) {
    const qint64 read = in.read(input.data(), kChunk);
    if (read < 0) throw Failure(QStringLiteral("无法读取文件: %1 (%2)").arg(source, in.errorString()));
    // A short read marks the end. A file of exactly 2 MiB gives two full chunks and then a read of
    // 0, which still has to run with ZSTD_e_end to close the frame; an empty file does so at once.
    const ZSTD_EndDirective mode = read < kChunk ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer pending{input.constData(), static_cast<size_t>(read), 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer room{output.data(), static_cast<size_t>(output.size()), 0};
      const size_t left = ZSTD_compressStream2(context.get(), &room, &pending, mode);
      check(left, source);
      writeAll(out, output.constData(), static_cast<qint64>(room.pos));
      // While continuing, it is enough that the input is used up, as zstd may hold output back; at
      // the end, 0 means the frame is fully flushed.
      done = mode == ZSTD_e_end ? left == 0 : pending.pos == pending.size;
    }
    if (mode == ZSTD_e_end) break;
  }
  closeWritten(out);
}

void makePatch(const QString& base, const QString& target, const QString& patchFile, int level) {
  const ReadMapping from(base);
  const ReadMapping to(target);
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx* const c = context.get();
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), target);
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogFor(from.size(), to.size())), target);
  // Matches far back in a large base are what make a patch small.
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), target);
  // zstd keeps a reference to the prefix, not a copy, and for the next frame only, so the mapping
  // must outlive the compression below.
  check(ZSTD_CCtx_refPrefix(c, from.data(), from.size()), target);
  QByteArray patch(static_cast<qsizetype>(ZSTD_compressBound(to.size())), Qt::Uninitialized);
  const size_t size = ZSTD_compress2(c, patch.data(), static_cast<size_t>(patch.size()), to.data(), to.size());
  check(size, target);
  QFile out(patchFile);
  openForWriting(out);
  writeAll(out, patch.constData(), static_cast<qint64>(size));
  closeWritten(out);
}

struct FrameToFile::State {
  QFile out;
  qint64 expectedSize = 0;
  // Held by reference: the caller's hash must outlive the FrameToFile.
  Sha256& hash;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context{ZSTD_createDCtx(), ZSTD_freeDCtx};
  QByteArray output;
  qint64 written = 0;
  bool frameEnded = false;

  State(const QString& target, qint64 expected, Sha256& sink) : out(target), expectedSize(expected), hash(sink) {}
};

FrameToFile::FrameToFile(const QString& target, qint64 expectedSize, Sha256& hash)
    : _state(std::make_unique<State>(target, expectedSize, hash)) {
  openForWriting(_state->out);
  _state->output.resize(static_cast<qsizetype>(ZSTD_DStreamOutSize()));
}

FrameToFile::~FrameToFile() = default;

void FrameToFile::feed(const char* data, qint64 size) {
  State& s = *_state;
  const QString target = s.out.fileName();
  ZSTD_inBuffer pending{data, static_cast<size_t>(size), 0};
  while (pending.pos < pending.size) {
    // Bytes after the frame's end are refused, whether in the same piece or a later one.
    if (s.frameEnded) throw FormatFailure(QStringLiteral("增量数据已损坏: ") + target + QStringLiteral(" (帧后还有数据)"));
    ZSTD_outBuffer room{s.output.data(), static_cast<size_t>(s.output.size()), 0};
    const size_t left = ZSTD_decompressStream(s.context.get(), &room, &pending);
    check(left, target);
    s.written += static_cast<qint64>(room.pos);
    // Checked before hashing and writing: with 100 expected and 90 written, a block of 20 raises
    // the count to 110 and throws, and none of the 20 reaches the file.
    if (s.written > s.expectedSize) {
      throw FormatFailure(QStringLiteral("增量数据已损坏: %1 (超过应有的 %2 字节)").arg(target).arg(s.expectedSize));
    }
    s.hash.update(s.output.constData(), static_cast<qsizetype>(room.pos));
    writeAll(s.out, s.output.constData(), static_cast<qint64>(room.pos));
    s.frameEnded = left == 0;
  }
}

void FrameToFile::finish() {
  State& s = *_state;
  // A frame cut short still owes output.
  if (!s.frameEnded || s.written != s.expectedSize) {
    throw FormatFailure(QStringLiteral("增量数据已损坏: %1 (得到 %2 字节，应有 %3 字节)")
                            .arg(s.out.fileName())
                            .arg(s.written)
                            .arg(s.expectedSize));
  }
  closeWritten(s.out);
}

void applyPatch(const QString& base, const QByteArray& patch, const QString& target, qint64 expectedSize,
                Sha256& hash) {
  if (expectedSize <= 0) throw Failure(QStringLiteral("补丁的目标不能是空文件: ") + target);
  const unsigned long long recorded = ZSTD_getFrameContentSize(patch.constData(), static_cast<size_t>(patch.size()));
  // An unknown or unreadable size comes back as one of the two highest 64-bit values, which no
  // positive expectedSize can equal, so this refuses those too. The target is still untouched
  // here.
  if (recorded != static_cast<unsigned long long>(expectedSize)) {
    throw FormatFailure(QStringLiteral("增量数据已损坏: %1 (补丁记载的大小与清单不符)").arg(target));
  }
  const ReadMapping from(base);
  QFile out(target);
  // Base and target must be different files, since this truncates the target. The resize gives the
  // mapping its full length to cover, and a writable mapping needs ReadWrite.
  if (!out.open(QIODevice::ReadWrite | QIODevice::Truncate) || !out.resize(expectedSize)) {
    throw Failure(QStringLiteral("无法写入文件: %1 (%2)").arg(target, out.errorString()));
  }
  uchar* const into = out.map(0, expectedSize);
  if (!into) throw Failure(QStringLiteral("无法映射文件: %1 (%2)").arg(target, out.errorString()));
  auto unmap = qScopeGuard([&] { out.unmap(into); });
  const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_DCtx* const d = context.get();
  check(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound), target);
  check(ZSTD_DCtx_refPrefix(d, from.data(), from.size()), target);
  const size_t size = ZSTD_decompressDCtx(d, into, static_cast<size_t>(expectedSize), patch.constData(),
                                          static_cast<size_t>(patch.size()));
  check(size, target);
  if (size != static_cast<size_t>(expectedSize)) {
    throw FormatFailure(QStringLiteral("增量数据已损坏: %1 (得到 %2 字节，应有 %3 字节)").arg(target).arg(size).arg(expectedSize));
  }
  hash.update(reinterpret_cast<const char*>(into), static_cast<qsizetype>(expectedSize));
  // The hash above reads the mapping, so it comes first; dismissing the guard afterwards keeps it
  // from unmapping twice.
  out.unmap(into);
  unmap.dismiss();
  closeWritten(out);
}

}  // namespace launcher::zstdframes
