// Wine's tasklist lists nothing; this one answers the questions the launcher and its apply script
// ask, in Windows' own formats, from the real process table:
//   tasklist [/FI "IMAGENAME eq <name>"] [/FI "PID eq <id>"] [/FO CSV|TABLE] [/NH]
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Converts to the OEM code page. Passing -1 as the length makes the size include the terminator,
// so the result is cut by one character at the end.
std::string oem(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

// Only the prefix's length is compared, so whatever follows it is free; a text shorter than the
// prefix does not match.
bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  return ::_wcsnicmp(text.c_str(), prefix, std::wcslen(prefix)) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring image;
  // -1 means no PID filter. 0 could not mark that, because it is a real process id in the
  // snapshot.
  long long pid = -1;
  bool csv = false;
  bool header = true;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (::_wcsicmp(arg.c_str(), L"/FI") == 0 && i + 1 < argc) {
      const std::wstring filter = argv[++i];
      // 13 is the length of the prefix: "IMAGENAME eq pellamy.exe" leaves "pellamy.exe". A second
      // filter of the same kind replaces the first, while a name and a PID filter must both match.
      if (startsWithNoCase(filter, L"IMAGENAME eq ")) image = filter.substr(13);
      else if (startsWithNoCase(filter, L"PID eq ")) pid = std::wcstoll(filter.c_str() + 7, nullptr, 10);
      else {
        std::fprintf(stderr, "ERROR: The search filter cannot be recognized.\n");
        return 1;
      }
    } else if (::_wcsicmp(arg.c_str(), L"/FO") == 0 && i + 1 < argc) {
      // Any format other than CSV gives the table.
      csv = ::_wcsicmp(argv[++i], L"CSV") == 0;
    } else if (::_wcsicmp(arg.c_str(), L"/NH") == 0) {
      header = false;
    } else {
      std::fprintf(stderr, "ERROR: Invalid argument/option - '%ls'.\n", arg.c_str());
      return 1;
    }
  }

  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  struct Row {
    std::wstring name;
    DWORD id;
  };
  std::vector<Row> rows;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (!image.empty() && ::_wcsicmp(entry.szExeFile, image.c_str()) != 0) continue;
    if (pid >= 0 && entry.th32ProcessID != static_cast<DWORD>(pid)) continue;
    rows.push_back({entry.szExeFile, entry.th32ProcessID});
  }
  ::CloseHandle(snapshot);

  // No match still ends with exit code 0, so a caller has to read the output to tell.
  if (rows.empty()) {
    std::printf("INFO: No tasks are running which match the specified criteria.\n");
    return 0;
  }
  if (csv) {
    if (header) std::printf("\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\n");
    // Only the name and the id are real here; session and memory are fixed text that fills the
    // columns.
    for (const Row& row : rows) std::printf("\"%s\",\"%lu\",\"Console\",\"1\",\"0 K\"\n", oem(row.name).c_str(), row.id);
  } else {
    if (header) {
      std::printf("\nImage Name                     PID Session Name        Session#    Mem Usage\n");
      std::printf("========================= ======== ================ =========== ============\n");
    }
    for (const Row& row : rows) {
      std::printf("%-25s %8lu %-16s %11d %12s\n", oem(row.name).c_str(), row.id, "Console", 1, "0 K");
    }
  }
  return 0;
}
