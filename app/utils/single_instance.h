#pragma once

namespace launcher {

// One launcher per user: a lock on "launcher_pellamy.lock" in the launcher folder, held until
// the process ends.
class SingleInstance {
 public:
  static constexpr char kLockFileName[] = "launcher_pellamy.lock";

  // True when this process may act as the launcher: the lock is ours, or locking is not
  // possible here (then we run without mutual exclusion rather than not at all).
  static bool acquire();
};

}  // namespace launcher
