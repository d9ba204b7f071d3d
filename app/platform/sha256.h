#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// OpenSSL's digest context, kept out of every includer.
struct evp_md_ctx_st;

namespace launcher {

// Streamed SHA-256 over OpenSSL EVP: feed the bytes as they come, read the digest at any time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const char* data, qsizetype size);
  void update(QByteArrayView bytes) { update(bytes.data(), bytes.size()); }
  // Feeds a file's bytes, at most `limit` of them (all when negative), in 1 MiB chunks, and
  // returns how many were fed. Throws Failure when the file cannot be opened or read.
  qint64 updateFromFile(const QString& path, qint64 limit = -1);

  // The 32-byte digest of everything fed so far. The stream stays open: more bytes may follow.
  QByteArray digest() const;
  // The same as 64 lower-case hexadecimal characters.
  QString hexDigest() const;

 private:
  evp_md_ctx_st* _context = nullptr;
};

// Lower-case hexadecimal SHA-256 of some bytes. Qt's own hash: a signature on the start path
// need not wait for the crypto library's first set-up.
QString sha256Hex(QByteArrayView bytes);

// Lower-case hexadecimal SHA-256 of a file, read in 1 MiB chunks. Throws Failure when the file
// cannot be opened or read.
QString sha256OfFile(const QString& path);

}  // namespace launcher
