// Named as a provider module by the configuration file crypto_library_test offers libcrypto: if
// the library ever reads that file, it loads this module, whose loading leaves a mark.
#include <cstdio>
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kMarked = [] {
  if (const char* mark = std::getenv("PELLAMY_TEST_CONFIG_MARK")) {
    if (std::FILE* file = std::fopen(mark, "w")) std::fclose(file);
  }
  return true;
}();

}  // namespace
