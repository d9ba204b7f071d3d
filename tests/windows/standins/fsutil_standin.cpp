// Wine's fsutil knows only hard links; this one answers "fsutil volume diskfree <drive>" as
// Windows 10 does, from the real volume.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A comma goes in front of a digit when the digits still to come, itself included, are a multiple
// of three; the test on i keeps one off the front. For 1234567 that is at i = 1 (six left) and i =
// 4 (three left), giving 1,234,567.
std::string grouped(unsigned long long value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || ::_wcsicmp(argv[1], L"volume") != 0 || ::_wcsicmp(argv[2], L"diskfree") != 0) {
    std::fprintf(stderr, "usage: fsutil volume diskfree <drive>\n");
    return 1;
  }
  std::wstring root = argv[3];
  // "C:" becomes "C:\", the drive's root rather than its current folder.
  if (!root.empty() && root.back() != L'\\') root += L'\\';
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
    std::fprintf(stderr, "Error:  The system cannot find the path specified.\n");
    return 1;
  }
  std::printf("Total free bytes                :  %s\n", grouped(free.QuadPart).c_str());
  std::printf("Total bytes                     :  %s\n", grouped(total.QuadPart).c_str());
  // This figure is what the calling user may still use, so a quota can make it smaller than the
  // total free bytes.
  std::printf("Total quota free bytes          :  %s\n", grouped(available.QuadPart).c_str());
  return 0;
}
