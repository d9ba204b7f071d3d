// Stands in for the new launcher that the apply script starts: it leaves "started.txt" beside
// itself, so a test can tell that the script started this copy and not another.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path)) return 2;
  std::wstring marker(path, length);
  marker.resize(marker.find_last_of(L'\\') + 1);
  marker += L"started.txt";
  const HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool ok = WriteFile(file, "started", 7, &written, nullptr) && written == 7;
  CloseHandle(file);
  return ok ? 0 : 4;
}
