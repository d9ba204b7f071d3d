#pragma once

#include <QString>
#include <optional>

namespace launcher {

// The public key that checks package offers: the P-256 point, x and y as Base64 of 32 bytes.
struct PackageKey {
  QString x;
  QString y;
};

// The keys the launcher trusts, handed down from the program's entry. The shipped program takes
// the built-in ones; only a test driver, which builds the program itself, picks others. Nothing
// the launcher reads at run time (arguments, files, the environment) can change them.
struct TrustRoots {
  // None: package offers are taken unsigned (a build that says so explicitly).
  std::optional<PackageKey> packageKey;

  // LAUNCHER_PACKAGE_KEY_X/Y; no package key when both are empty.
  static TrustRoots builtIn();
};

}  // namespace launcher
