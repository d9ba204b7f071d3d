/*
 * Computes SHA-256 in two ways: a stream that keeps one OpenSSL context across calls, and a
 * one-shot hash of bytes in memory that goes through Qt instead. File contents pass through the
 * same update as fed bytes, so both can be mixed in one stream. A moved-from object holds a null
 * context: it can be destroyed or assigned to, but asking it for a digest throws.
 */
#include "app/platform/sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <new>
#include <utility>

#include "app/platform/crypto_library.h"
#include "app/platform/failure.h"

namespace launcher {

namespace {

constexpr qint64 kFileChunkBytes = 1024 * 1024;

}  // namespace

Sha256::Sha256() {
  const CryptoLibrary& ssl = libcrypto();
  _context = ssl.EVP_MD_CTX_new();
  if (!_context) throw std::bad_alloc();
  if (ssl.EVP_DigestInit_ex(_context, ssl.EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    ssl.EVP_MD_CTX_free(_context);
    _context = nullptr;
    throw Failure(QStringLiteral("SHA-256 初始化失败"));
  }
}

Sha256::~Sha256() { libcrypto().EVP_MD_CTX_free(_context); }

Sha256::Sha256(Sha256&& other) noexcept : _context(std::exchange(other._context, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would free the context and then keep the dangling pointer.
  if (this != &other) {
    libcrypto().EVP_MD_CTX_free(_context);
    _context = std::exchange(other._context, nullptr);
  }
  return *this;
}

void Sha256::update(const char* data, qsizetype size) {
  // A negative size would become a huge count in the cast to size_t below.
  if (size <= 0) return;
  if (!_context) throw Failure(QStringLiteral("SHA-256: the digest was moved away"));
  if (libcrypto().EVP_DigestUpdate(_context, data, static_cast<size_t>(size)) != 1) {
    throw Failure(QStringLiteral("SHA-256 计算失败"));
  }
}

QByteArray Sha256::digest() const {
  if (!_context) throw Failure(QStringLiteral("SHA-256: the digest was moved away"));
  // Finish a copy so that the stream itself can go on.
  const CryptoLibrary& ssl = libcrypto();
  EVP_MD_CTX* copy = ssl.EVP_MD_CTX_new();
  if (!copy) throw std::bad_alloc();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = ssl.EVP_MD_CTX_copy_ex(copy, _context) == 1 && ssl.EVP_DigestFinal_ex(copy, out, &length) == 1;
  ssl.EVP_MD_CTX_free(copy);
  if (!ok) throw Failure(QStringLiteral("SHA-256 计算失败"));
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QString Sha256::hexDigest() const { return QString::fromLatin1(digest().toHex()); }

QString sha256Hex(QByteArrayView bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

qint64 Sha256::updateFromFile(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Failure(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
  }
  QByteArray buffer(kFileChunkBytes, Qt::Uninitialized);
  qint64 fed = 0;
  while (limit < 0 || fed < limit) {
    // With a limit of 1572864 and full reads, the first pass asks for 1048576 bytes and the second
    // for the remaining 524288.
    const qint64 wanted = limit < 0 ? kFileChunkBytes : std::min(kFileChunkBytes, limit - fed);
    const qint64 read = file.read(buffer.data(), wanted);
    if (read < 0) {
      throw Failure(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
    }
    // A file shorter than the limit is no error here: the caller sees it from the count, as
    // StreamingSha256::feedFile does.
    if (read == 0) break;
    update(buffer.constData(), read);
    fed += read;
  }
  return fed;
}

QString sha256OfFile(const QString& path) {
  Sha256 hash;
  hash.updateFromFile(path);
  return hash.hexDigest();
}

}  // namespace launcher
