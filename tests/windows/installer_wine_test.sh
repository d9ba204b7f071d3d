#!/usr/bin/env bash
# Makes the shop installer from a launcher folder, then installs, upgrades, starts and uninstalls it
# silently under Wine, checking what a shop's Windows user would find after each step:
#   tests/windows/installer_wine_test.sh [--marker <path>] <launcher folder> <output folder> [<wine prefix>]
# The installer is written into <output folder>. The prefix (else $WINEPREFIX) must not exist, be
# empty, or be one this test made before: it is made afresh. With --marker, starting the installed
# shortcut must leave <path> (relative to the launcher's installed folder); the launcher must end by
# itself either way. Needs makensis, wine64 and x86_64-w64-mingw32-g++ (for a stand-in program that
# keeps running).
set -euo pipefail

fail() { printf 'installer_wine_test: FAIL: %s\n' "$*" >&2; exit 1; }
ok() { printf 'installer_wine_test: ok: %s\n' "$*"; }

usage="usage: installer_wine_test.sh [--marker <path>] <launcher folder> <output folder> [<wine prefix>]"
marker=""
if [ "${1:-}" = "--marker" ]; then
  [ $# -ge 2 ] || fail "$usage"
  marker=$2
  shift 2
  case $marker in "" | /* | *..*) fail "--marker takes a path inside the launcher's folder: '$marker'" ;; esac
fi
[ $# -eq 2 ] || [ $# -eq 3 ] || fail "$usage"
dist=$1 out_dir=$2 prefix=${3:-${WINEPREFIX:-}}
[ -n "$prefix" ] || fail "no wine prefix: pass one or set WINEPREFIX"
stamp=.installer-wine-test
if [ -e "$prefix" ] && [ ! -f "$prefix/$stamp" ] && [ -n "$(ls -A "$prefix")" ]; then
  fail "$prefix is not empty and not a prefix this test made: give a new folder"
fi
[ -f "$dist/launcher.exe" ] || fail "$dist has no launcher.exe"
dist=$(realpath "$dist")

repo=$(cd "$(dirname "$0")/../.." && pwd)
make_installer=$repo/packaging/windows/make-installer
version="1.0.4+5"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || fail "wine64 not found (Debian's wine64 package)"
wineserver=$(dirname "$(realpath "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || fail "wineserver not found beside $wine"
cxx=$(command -v x86_64-w64-mingw32-g++-win32 || command -v x86_64-w64-mingw32-g++ || true)
[ -n "$cxx" ] || fail "x86_64-w64-mingw32-g++ not found (scripts/setup installs it)"
command -v strings >/dev/null || fail "strings not found (binutils)"

scratch=$(mktemp -d)
busy_pids=()
prefix_made=""
cleanup() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Only a prefix this test made: another's programs are not ours to end.
  if [ -n "$prefix_made" ]; then WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---- make-installer turns bad input away, writing nothing ---------------------------------------

mkdir -p "$scratch/no-launcher/platforms" "$scratch/with-state/Logs"
echo dll >"$scratch/no-launcher/platforms/qwindows.dll"
echo exe >"$scratch/with-state/launcher.exe"
expect_rejected() { # <message part> <folder> <installer> <version>
  local message=$1 output
  if output=$("$make_installer" "$2" "$3" "$4" 2>&1); then fail "make-installer took $2 $3 $4"; fi
  [[ $output == *"$message"* ]] || fail "make-installer $2 $3 $4 said '$output', not '$message'"
  [ ! -e "$3" ] || fail "make-installer $2 $3 $4 wrote $3 anyway"
}
expect_rejected "not a folder" "$scratch/absent" "$scratch/a.exe" "$version"
expect_rejected "has no launcher.exe" "$scratch/no-launcher" "$scratch/a.exe" "$version"
expect_rejected "running launcher's own" "$scratch/with-state" "$scratch/a.exe" "$version"
expect_rejected "must end in .exe" "$dist" "$scratch/a.msi" "$version"
expect_rejected "into the folder it packs" "$dist" "$dist/sub/a.exe" "$version"
expect_rejected "is not major.minor.patch" "$dist" "$scratch/a.exe" "1.0"
expect_rejected "is not major.minor.patch" "$dist" "$scratch/a.exe" "1.0.4-5"
expect_rejected "is not major.minor.patch" "$dist" "$scratch/a.exe" '1.0.4+5" /DX=1'
expect_rejected "above 65535" "$dist" "$scratch/a.exe" "1.0.70000+1"
[ ! -e "$dist/sub" ] || fail "make-installer left $dist/sub behind"
ok "make-installer rejects bad input"

# ---- the installer and its version block ----------------------------------------------------------

mkdir -p "$out_dir"
installer=$(realpath "$out_dir")/Pellamy启动器安装.exe
"$make_installer" "$dist" "$installer" "$version" || fail "make-installer failed"
[ -s "$installer" ] || fail "make-installer wrote no $installer"

# expect_version <exe> <major> <minor> <patch> <build> <version text>
expect_version() {
  local exe=$1 want hex
  # VS_FIXEDFILEINFO: its signature, a layout version, then the file version as two
  # little-endian dwords, major<<16|minor and patch<<16|build.
  want=$(printf '%02x%02x%02x%02x%02x%02x%02x%02x' \
    $(($3 & 255)) $(($3 >> 8)) $(($2 & 255)) $(($2 >> 8)) \
    $(($5 & 255)) $(($5 >> 8)) $(($4 & 255)) $(($4 >> 8)))
  # The resources are in the installer's head; the packed files follow it.
  hex=$(head -c 2000000 "$exe" | od -An -v -tx1 | tr -d ' \n')
  [[ $hex == *bd04effe????????"$want"* ]] || fail "$exe: the version block does not say $2.$3.$4.$5"
  strings -el "$exe" | grep -qxF "$6" || fail "$exe: no version text $6"
  strings -el "$exe" | grep -qxF "Quentara" || fail "$exe: no company name"
}
expect_version "$installer" 1 0 4 5 "$version"
# Names that mean something to the installer script or a shell, and a version with no build number.
odd="$scratch/odd \"\$(x)\" \${y} 'b'"
mkdir -p "$odd/plug\$ins"
echo exe >"$odd/launcher.exe"
echo dll >"$odd/plug\$ins/q\"w\$.dll"
"$make_installer" "$odd" "$odd.out/\$HOME \"q\".exe" "2.10.0" >/dev/null 2>&1 ||
  fail "make-installer could not pack $odd into $odd.out"
expect_version "$odd.out/\$HOME \"q\".exe" 2 10 0 0 "2.10.0"
ok "installer made, with its version block"

# ---- a fresh Windows profile ----------------------------------------------------------------------

if [ -f "$prefix/$stamp" ]; then
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
fi
mkdir -p "$prefix/unix-home"
touch "$prefix/$stamp"
prefix=$(realpath "$prefix")
prefix_made=1

export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY='' LC_ALL=C.UTF-8
# No menu entries or desktop files written into the real home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A new prefix links Desktop and Documents to the home's folders: keep them inside the prefix.
export HOME=$prefix/unix-home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DESKTOP_DIR

run() { timeout 300 "$wine" "$@"; }
# Until every program in the prefix has ended, the uninstaller's copy of itself included.
settle() { timeout 300 "$wineserver" -w || fail "programs in the prefix did not end within 300 s"; }

run wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
settle
users=()
shopt -s nullglob
for folder in "$prefix"/drive_c/users/*/; do
  folder=$(basename "$folder")
  [ "$folder" = Public ] || users+=("$folder")
done
[ ${#users[@]} -eq 1 ] || fail "expected one user folder in $prefix/drive_c/users, found: ${users[*]}"
user=${users[0]}
profile=$prefix/drive_c/users/$user
local_dir=$profile/AppData/Local
inst=$local_dir/TarvoLauncher
win_local="C:\\users\\$user\\AppData\\Local"
win_inst="$win_local\\TarvoLauncher"
uninstaller_name=卸载Pellamy启动器.exe
desktop_lnk=$profile/Desktop/Pellamy.lnk
menu_lnk="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Pellamy.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PellamyLauncher'
ok "fresh prefix $prefix, user $user"

# ---- silent install --------------------------------------------------------------------------------

expect_dist_installed() {
  local file
  while IFS= read -r -d '' file; do
    cmp -s "$dist/$file" "$inst/$file" || fail "$file is not installed as in $dist (after $1)"
  done < <(cd "$dist" && find -L . -type f -print0)
}

run "$installer" /S || fail "silent install exited with $?"
expect_dist_installed "install"
plugin_file=$(cd "$dist" && find -L . -mindepth 2 -type f -print -quit)
[ -n "$plugin_file" ] || fail "$dist has no file in a subfolder (platforms\\ and the like)"
[ -f "$inst/$uninstaller_name" ] || fail "no $uninstaller_name in $inst"
ok "files installed into $inst"

for lnk in "$desktop_lnk" "$menu_lnk"; do
  [ -f "$lnk" ] || fail "no shortcut $lnk"
  # A shortcut keeps its target, working folder and icon as UTF-16 strings, each after its length.
  strings -el "$lnk" | grep -q -- ".\?${win_inst//\\/\\\\}\\\\launcher\\.exe\$" || fail "$lnk does not point at $win_inst\\launcher.exe"
  strings -el "$lnk" | grep -qx -- ".\?${win_inst//\\/\\\\}" || fail "$lnk does not start in $win_inst"
done
ok "shortcuts on the desktop and in the start menu"

reg_text() { local s=${1//\\/\\\\}; printf '%s' "${s//\"/\\\"}"; }
export_key() { # the uninstall key as UTF-8 lines, or nothing when it is missing
  rm -f "$prefix/drive_c/key.reg"
  run reg export "$key" 'C:\key.reg' /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$prefix/drive_c/key.reg" | tr -d '\r'
}
entry=$(export_key)
[ -n "$entry" ] || fail "no registry key $key"
for line in \
  '"DisplayName"="Pellamy启动器"' \
  "\"DisplayVersion\"=\"$version\"" \
  '"Publisher"="Quentara"' \
  "\"InstallLocation\"=\"$(reg_text "$win_inst")\"" \
  "\"DisplayIcon\"=\"$(reg_text "$win_inst\\launcher.exe"),0\"" \
  "\"UninstallString\"=\"$(reg_text "\"$win_inst\\$uninstaller_name\"")\"" \
  "\"QuietUninstallString\"=\"$(reg_text "\"$win_inst\\$uninstaller_name\" /S")\"" \
  '"NoModify"=dword:00000001' \
  '"NoRepair"=dword:00000001'; do
  grep -qxF -- "$line" <<<"$entry" || fail "the uninstall key lacks $line; it holds:"$'\n'"$entry"
done
grep -qx '"EstimatedSize"=dword:[0-9a-f]*' <<<"$entry" || fail "the uninstall key has no EstimatedSize"
ok "uninstall key $key"

# ---- the shortcut starts the launcher in its folder ------------------------------------------------

[ -z "$marker" ] || rm -rf "${inst:?}/$marker"
run start /wait /unix "$desktop_lnk" || fail "starting $desktop_lnk failed"
# start /wait does not wait for a shortcut's target under Wine.
settle
if [ -n "$marker" ]; then
  [ -e "$inst/$marker" ] || fail "the launcher started from the shortcut left no $marker in $inst"
  ok "the shortcut started the launcher, which left $marker"
else
  ok "the shortcut started the launcher, which ended"
fi

# ---- an upgrade keeps the launcher's own files ------------------------------------------------------

mkdir -p "$inst/logs" "$inst/temp/pellamy"
echo '{"apiBaseUrl": "https://api.shop.example"}' >"$inst/config.json"
echo "a log line" >"$inst/logs/launcher.log"
echo "half a download" >"$inst/temp/pellamy/part"
echo "stale" >"$inst/$plugin_file"
rm "$desktop_lnk"
run "$installer" /S || fail "silent reinstall exited with $?"
expect_dist_installed "reinstall"
[ "$(cat "$inst/config.json")" = '{"apiBaseUrl": "https://api.shop.example"}' ] || fail "reinstall changed config.json"
[ "$(cat "$inst/logs/launcher.log")" = "a log line" ] || fail "reinstall changed logs\\"
[ "$(cat "$inst/temp/pellamy/part")" = "half a download" ] || fail "reinstall changed temp\\"
[ -f "$desktop_lnk" ] || fail "reinstall did not put the desktop shortcut back"
ok "reinstall replaced program files and kept config.json, logs\\ and temp\\"

# ---- nothing happens while the launcher or the client runs -----------------------------------------

# The cashier client's folder as the launcher leaves it, with what it keeps beside it during updates.
client=$local_dir/pellamy
mkdir -p "$client/Data/orders" "$client/Tokens" "$client/plugins/sql" \
  "$local_dir/pellamy_previous/Data" "$local_dir/pellamy_discard_1700000000000/Data" \
  "$local_dir/pellamy_broken_1700000000001/bin" "$local_dir/pellamy_notes"
for f in pellamy.exe Qt6Core.dll a.dll b.dll plugins/sql/driver.dll \
  ../pellamy_previous/pellamy.exe ../pellamy_discard_1700000000000/Data/old \
  ../pellamy_broken_1700000000001/bin/pellamy.exe; do
  echo program >"$client/$f"
done
echo "order 1" >"$client/Data/orders/1.json"
echo "token" >"$client/Tokens/device"
echo "earlier order" >"$local_dir/pellamy_previous/Data/0.json"
echo "1.2.2" >"$local_dir/pellamy_previous.version"
echo "not the launcher's" >"$local_dir/pellamy_notes/n.txt"

# busy.exe stands in for a running program: it runs from the file it replaces until released.
cat >"$scratch/busy.cpp" <<'EOF'
#include <windows.h>
#include <string>
int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  const std::wstring self(path, length);
  HANDLE held = CreateFileW((self + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(held);
  const std::wstring release = self + L".release";
  for (int i = 0; i < 1200 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return 0;
}
EOF
"$cxx" -std=c++20 -O2 -static -municode "$scratch/busy.cpp" -o "$scratch/busy.exe" ||
  fail "could not build the stand-in program"

hold() { # <unix path of a program>: runs busy.exe as it
  cp "$scratch/busy.exe" "$1"
  "$wine" "$1" &
  busy_pids+=($!)
  local i
  for ((i = 0; i < 600; i++)); do
    [ -e "$1.held" ] && return 0
    sleep 0.1
  done
  fail "the stand-in for $1 did not start"
}
release() { # <unix path of a program held by hold>
  touch "$1.release"
  wait "${busy_pids[-1]}" || fail "the stand-in for $1 failed"
  unset 'busy_pids[-1]'
  rm -f "$1.held" "$1.release"
}

# A copy outside the launcher's folder runs in place (_?=), so its exit code is the uninstall's.
uninstaller_copy=$prefix/drive_c/uninstaller-copy/un.exe
mkdir -p "$(dirname "$uninstaller_copy")"
cp "$inst/$uninstaller_name" "$uninstaller_copy"
uninstall_in_place() { run "$uninstaller_copy" "$@" "_?=$win_inst"; }

expect_untouched() { # <what was refused>
  local file
  for file in "$inst/$uninstaller_name" "$desktop_lnk" "$menu_lnk" "$client/a.dll" "$client/Data/orders/1.json"; do
    [ -f "$file" ] || fail "$1 removed $file anyway"
  done
  [ -n "$(export_key)" ] || fail "$1 removed the uninstall key anyway"
}

echo "stale" >"$inst/$plugin_file"
hold "$inst/launcher.exe"
status=0; run "$installer" /S || status=$?
[ "$status" -ne 0 ] || fail "the installer went ahead while launcher.exe ran"
cmp -s "$scratch/busy.exe" "$inst/launcher.exe" || fail "the installer refused with $status but replaced launcher.exe"
[ "$(cat "$inst/$plugin_file")" = stale ] || fail "the installer refused with $status but replaced $plugin_file"
status=0; uninstall_in_place /S || status=$?
[ "$status" -ne 0 ] || fail "the uninstaller went ahead while launcher.exe ran"
expect_untouched "the uninstaller refusing while launcher.exe ran"
release "$inst/launcher.exe"
ok "installer and uninstaller refuse while launcher.exe runs"

hold "$client/pellamy.exe"
status=0; uninstall_in_place /S || status=$?
[ "$status" -ne 0 ] || fail "the uninstaller went ahead while pellamy.exe ran"
expect_untouched "the uninstaller refusing while pellamy.exe ran"
release "$client/pellamy.exe"
ok "the uninstaller refuses while the client's pellamy.exe runs"

run "$installer" /S || fail "install after the launcher ended exited with $?"
expect_dist_installed "the install after the launcher ended"
ok "install goes ahead once the launcher has ended"

# ---- silent uninstall, as the list of installed programs runs it ------------------------------------

quiet=$(sed -n 's/^"QuietUninstallString"="\(.*\)"$/\1/p' <<<"$(export_key)")
quiet=${quiet//\\\"/\"}
quiet=${quiet//\\\\/\\}
[[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "QuietUninstallString is not a quoted path and arguments: $quiet"
read -ra quiet_args <<<"${BASH_REMATCH[2]}"
quiet_exe=$(run winepath -u "${BASH_REMATCH[1]}" 2>/dev/null | tr -d '\r')
[ -f "$quiet_exe" ] || fail "QuietUninstallString names a missing program: ${BASH_REMATCH[1]}"
run "$quiet_exe" "${quiet_args[@]}" || fail "silent uninstall exited with $?"
settle

[ ! -e "$inst" ] || fail "$inst is still there after uninstalling: $(ls -A "$inst")"
for lnk in "$desktop_lnk" "$menu_lnk"; do [ ! -e "$lnk" ] || fail "$lnk is still there after uninstalling"; done
[ -z "$(export_key)" ] || fail "the uninstall key is still there after uninstalling"
for kept in "$local_dir" "$profile/Desktop/"; do [ -d "$kept" ] || fail "uninstalling removed $kept"; done
for gone in pellamy/pellamy.exe pellamy/Qt6Core.dll pellamy/plugins pellamy_previous/pellamy.exe \
  pellamy_previous.version pellamy_discard_1700000000000 pellamy_broken_1700000000001; do
  [ ! -e "$local_dir/$gone" ] || fail "$gone is still there after uninstalling"
done
[ "$(cat "$client/Data/orders/1.json")" = "order 1" ] || fail "uninstalling lost the client's Data"
[ "$(cat "$client/Tokens/device")" = token ] || fail "uninstalling lost the client's Tokens"
[ "$(ls -A "$client")" = $'Data\nTokens' ] || fail "the client's folder holds more than Data and Tokens: $(ls -A "$client")"
[ "$(cat "$local_dir/pellamy_previous/Data/0.json")" = "earlier order" ] ||
  fail "uninstalling lost the previous version's Data"
[ "$(cat "$local_dir/pellamy_notes/n.txt")" = "not the launcher's" ] || fail "uninstalling touched pellamy_notes"
ok "silent uninstall removed the launcher and the client's program, kept Data and Tokens"

# ---- /DELETEDATA takes the data too -------------------------------------------------------------------

uninstall_in_place /DELETEDATA /S || fail "silent uninstall with /DELETEDATA exited with $?"
[ ! -e "$client" ] || fail "$client is still there after /DELETEDATA: $(ls -A "$client")"
[ ! -e "$local_dir/pellamy_previous" ] || fail "pellamy_previous is still there after /DELETEDATA"
[ "$(cat "$local_dir/pellamy_notes/n.txt")" = "not the launcher's" ] || fail "/DELETEDATA touched pellamy_notes"
ok "silent uninstall with /DELETEDATA removed the client's Data and Tokens"

echo "installer_wine_test: all passed ($(stat -c %s "$installer") bytes: $installer)"
