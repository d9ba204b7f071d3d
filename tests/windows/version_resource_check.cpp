// Reads back, through the Windows API, what launcher.exe's resource script gives a program: the
// version Explorer and installers show, the icon and the manifest the loader applies. Linked with
// that same script by the cross tools, run on Windows or Wine.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Counts failed checks across all sections; wmain turns it into the exit code.
int failures = 0;

// The length is passed explicitly, so the view needs no terminator and none is counted in the
// result. Empty text returns early because WideCharToMultiByte treats a length of zero as an
// error.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// A failure is printed and counted but stops nothing. A caller whose next steps depend on the
// checked value has to return by itself.
void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// Copies the version resource out of this program's own file. An empty vector stands for every
// kind of failure, which checkVersion reports as a missing resource.
std::vector<BYTE> ownVersionBlock() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of
  // MAX_PATH means an unusable path.
  if (length == 0 || length == MAX_PATH) return {};
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &unused);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  return block;
}

// Explorer's Details tab, as the string table must give it in UTF-16.
struct Field {
  // The key inside the string table; checkVersion appends it to the table's path to form the
  // query.
  const wchar_t* name;
  std::wstring_view expected;
};
constexpr Field kFields[] = {
    {L"CompanyName", L"Quentara"},
    {L"FileDescription", L"Pellamy\u542F\u52A8\u5668"},  // Pellamy启动器
    {L"FileVersion", L"1.0.4+5"},
    {L"InternalName", L"launcher"},
    {L"OriginalFilename", L"launcher.exe"},
    {L"ProductName", L"Pellamy\u542F\u52A8\u5668"},
    {L"ProductVersion", L"1.0.4+5"},
};

// Goes from the fixed numbers to the translation and then to the strings, since the strings can
// only be looked up once the translation is known. The pointers VerQueryValueW hands out point
// into the block, so it has to live until the last check.
void checkVersion() {
  std::vector<BYTE> block = ownVersionBlock();
  check(!block.empty(), "the program has a version resource");
  if (block.empty()) return;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The order matters: the signature is read only after the query has succeeded and the length
  // covers the whole structure.
  const bool hasFixed =
      VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      length >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == VS_FFI_SIGNATURE;
  check(hasFixed, "the fixed part is readable");
  if (hasFixed) {
    // Installers compare these four numbers, not the text.
    check(fixed->dwFileVersionMS == MAKELONG(0, 1) && fixed->dwFileVersionLS == MAKELONG(5, 4),
          "file version numbers are 1.0.4.5");
    // MAKELONG takes the low word first, so MAKELONG(0, 1) is 0x00010000, major 1 and minor 0, and
    // MAKELONG(5, 4) is 0x00040005, the trailing 4 and 5.
    check(
        fixed->dwProductVersionMS == MAKELONG(0, 1) && fixed->dwProductVersionLS == MAKELONG(5, 4),
        "product version numbers are 1.0.4.5");
    check(fixed->dwFileType == VFT_APP && fixed->dwFileOS == VOS_NT_WINDOWS32,
          "the file is a Windows application");
    // The mask says which flag bits are meaningful; bits outside it are ignored.
    check((fixed->dwFileFlags & fixed->dwFileFlagsMask) == 0, "no debug or pre-release flag");
  }

  // One entry of the translation list, two words with the language first. An entry takes 4 bytes,
  // so the exact length test below refuses a list of two, which would be 8.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  const bool hasTranslation = VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                             reinterpret_cast<void**>(&translations), &length) &&
                              length == sizeof(Translation);
  check(hasTranslation, "exactly one translation is listed");
  if (!hasTranslation) return;
  check(translations->language == 0x0804 && translations->codePage == 1200,
        "the translation is Chinese (Simplified) in UTF-16");

  // Explorer finds the strings through the listed translation, so a mismatch hides them all.
  wchar_t table[32];
  // Language and code page become eight hex digits: 0x0804 and 1200 (0x04b0) give
  // "\StringFileInfo\080404b0\". That is 25 characters and a terminator, which fits the 32 of the
  // buffer.
  swprintf(table, 32, L"\\StringFileInfo\\%04x%04x\\", translations->language,
           translations->codePage);
  for (const Field& field : kFields) {
    const std::wstring query = table + std::wstring(field.name);
    wchar_t* value = nullptr;
    // Stays empty when the string is missing, so the comparison below fails and the message shows
    // an empty found value.
    std::wstring_view found;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value != nullptr) {
      // The reported length can include the terminator, so "1.0.4+5" may come back as 8 characters
      // instead of 7. Trailing nulls are dropped, or equal texts would compare as different.
      found = std::wstring_view(value, length);
      while (!found.empty() && found.back() == L'\0') found.remove_suffix(1);
    }
    check(found == field.expected, utf8(field.name) + " is \"" + utf8(field.expected) +
                                       "\" (found \"" + utf8(found) + "\")");
  }
}

// An icon group: a 6-byte header (reserved, type 1, count), then one entry per image.
#pragma pack(push, 2)
struct GroupIconEntry {
  // A byte cannot hold 256, so that width is stored as 0; checkIcon translates it back.
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  // Number of the RT_ICON resource that holds the image. The packing keeps an entry at 14 bytes;
  // with default alignment it would grow to 16 and every entry after the first would be read from
  // the wrong place.
  WORD id;
};
#pragma pack(pop)

// Finds a resource of this program and returns its address and size, or null and 0 when it is
// missing. The memory belongs to the loaded module, so callers neither free it nor write to it.
std::pair<const BYTE*, DWORD> resource(LPCWSTR name, LPCWSTR type) {
  const HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {nullptr, 0};
  const HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) return {nullptr, 0};
  return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

// The accent of the brand mark, which fills the top edge of every size of the icon.
constexpr COLORREF kAccent = RGB(0xFF, 0x6D, 0x00);

// The pixel holds blue in its lowest byte while a COLORREF holds red there, so the channels are
// compared one by one. Each may differ by 8, which allows red 247 to 255, green 101 to 117 and
// blue 0 to 8.
bool nearAccent(std::uint32_t bgra) {
  const int red = (bgra >> 16) & 0xFF, green = (bgra >> 8) & 0xFF, blue = bgra & 0xFF;
  return std::abs(red - GetRValue(kAccent)) <= 8 && std::abs(green - GetGValue(kAccent)) <= 8 &&
         std::abs(blue - GetBValue(kAccent)) <= 8;
}

// Decodes one image as Windows would draw it and reads the pixel at the middle of its top edge.
void checkIconImage(const BYTE* group, int size) {
  const std::string name = std::to_string(size) + " px icon";
  // Windows picks the group entry that fits the size best and returns its image's resource number,
  // so the lookup goes the way a program's own icon loading does.
  const int id =
      LookupIconIdFromDirectoryEx(const_cast<BYTE*>(group), TRUE, size, size, LR_DEFAULTCOLOR);
  const auto [bits, length] = resource(MAKEINTRESOURCEW(id), RT_ICON);
  // 0x00030000 is the icon format version this call expects.
  const HICON icon = bits == nullptr
                         ? nullptr
                         : CreateIconFromResourceEx(const_cast<BYTE*>(bits), length, TRUE,
                                                    0x00030000, size, size, LR_DEFAULTCOLOR);
  check(icon != nullptr, "the " + name + " decodes");
  if (icon == nullptr) return;

  ICONINFO info{};
  BITMAP bitmap{};
  // A monochrome icon has no colour bitmap, so that counts as a failure here too.
  const bool hasColour = GetIconInfo(icon, &info) && info.hbmColor != nullptr &&
                         GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0;
  check(hasColour && bitmap.bmWidth == size && bitmap.bmHeight == size,
        "the " + name + " is " + std::to_string(size) + " x " + std::to_string(size));
  if (hasColour) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding, so the pixel at column x of row y is element y
    // * width + x.
    std::vector<std::uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
    const HDC screen = GetDC(nullptr);
    // GetDIBits returns the number of rows it copied; anything short of the full height counts as
    // a failed read.
    const bool read = GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format,
                                DIB_RGB_COLORS) == bitmap.bmHeight;
    ReleaseDC(nullptr, screen);
    // The index is the middle of row 1, just below the topmost row: for 16 pixels it is 16 + 8 =
    // 24. The read result is tested first, so a failed read is not judged by its colour.
    check(read && nearAccent(pixels[static_cast<size_t>(bitmap.bmWidth) + bitmap.bmWidth / 2]),
          "the " + name + " shows the brand accent");
  }
  // GetIconInfo creates both bitmaps for the caller, so they are deleted here, separately from the
  // icon. The zeroed structure leaves them null if that call failed.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

void checkIcon() {
  const auto [bytes, length] = resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  check(bytes != nullptr, "icon 101 exists");
  if (bytes == nullptr) return;
  const auto* header = reinterpret_cast<const WORD*>(bytes);
  // The third header word is the image count, read only if the six header bytes are there.
  const WORD count = length >= 6 ? header[2] : 0;
  // The data must be long enough for every entry the header announces before any is read: six
  // images need 6 + 14 * 6 = 90 bytes.
  const bool whole = length >= 6 && header[1] == 1 && length >= 6 + sizeof(GroupIconEntry) * count;
  check(whole, "icon 101 is a well-formed icon group");
  if (!whole) return;
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(bytes + 6);
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
  // The set merges equal sizes, so the count is compared too; otherwise a doubled image would go
  // unnoticed.
  check(sizes == std::set<int>{16, 24, 32, 48, 64, 256} && count == 6,
        "icon 101 has exactly the sizes 16, 24, 32, 48, 64 and 256");
  // Goes through the sizes actually found, so the images are still examined when the list above
  // was not the expected one.
  for (int size : sizes) checkIconImage(bytes, size);
}

// Returns a setting from the process's default activation context. A missing setting, or one too
// long for the buffer, gives an empty string, which matches none of the expected values.
std::wstring actCtxSetting(const wchar_t* space, const wchar_t* name) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, nullptr, space, name, value, 64, &written)) return {};
  return value;
}

// Windows 10 1903 added a 64-bit MaxVersionTested to each supportedOS element, which Wine 8
// gives too; older systems give the short layout of the SDK headers. The size tells them apart.
bool declaresWindows10() {
  std::vector<BYTE> buffer(4096);
  SIZE_T size = 0;
  if (!QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                    buffer.size(), &size)) {
    return false;
  }
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  size_t first = 0, stride = 0;
  // With one element the long layout takes 40 bytes and the short one 24; no count makes the two
  // equal. In the long one an element is a 16-byte GUID, a 4-byte type, 4 bytes of padding and the
  // 8-byte version, and the count is padded to 8 bytes as well.
  if (size == 8 + 32 * size_t{count}) {
    first = 8;
    stride = 32;
  } else if (size == 4 + 20 * size_t{count}) {
    first = 4;
    stride = 20;
  } else {
    return false;
  }
  static constexpr GUID kWindows10{
      0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* element = buffer.data() + first + stride * i;
    GUID id;
    DWORD type = 0;
    // Both layouts begin an element with the GUID and then the type, so one loop serves them with
    // only the start and the stride changed.
    std::memcpy(&id, element, sizeof id);
    std::memcpy(&type, element + sizeof id, sizeof type);
    if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && IsEqualGUID(id, kWindows10)) return true;
  }
  return false;
}

// The loader parsed the manifest into the process's default activation context (the null handle):
// what it reports there is what Windows will do with the program.
void checkManifest() {
  // 1 is the resource number under which Windows looks for a program's own manifest.
  check(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST) != nullptr, "manifest 1 exists");

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
  SIZE_T needed = 0;
  const bool hasRunLevel = QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext,
                                        &runLevel, sizeof runLevel, &needed);
  check(hasRunLevel && runLevel.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER && !runLevel.UiAccess,
        "it runs as the invoker, without UI access");

  check(declaresWindows10(), "it declares Windows 10 support");

  const std::wstring awareness =
      actCtxSetting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness");
  check(awareness == L"PerMonitorV2",
        "dpiAwareness is PerMonitorV2 (found \"" + utf8(awareness) + "\")");
  // The older setting, in its own namespace, serves Windows versions that do not know
  // dpiAwareness.
  const std::wstring aware =
      actCtxSetting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware");
  check(aware == L"true/pm", "dpiAware falls back to true/pm (found \"" + utf8(aware) + "\")");
}

}  // namespace

// The sections do not depend on each other, so all three run even after failures and one run shows
// everything that is wrong.
int wmain() {
  checkVersion();
  checkIcon();
  checkManifest();
  std::printf("%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
