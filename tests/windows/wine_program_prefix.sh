#!/bin/sh
# Makes the Wine prefix the Windows program runs in for the tests, whole before any test starts:
#   wine_program_prefix.sh <wine loader> <wineserver> <stand-ins folder>
# with WINEPREFIX set. wineboot returns while the prefix's own services still write it; the
# server ends only once they are done.
set -eu
wine=$1 wineserver=$2 standins=$3
"$wine" wineboot --init
"$wineserver" --wait
# Wine's tasklist lists nothing and its fsutil has no "volume diskfree": ours answer in their
# place (the tests load them as native programs).
cp "$standins/tasklist.exe" "$standins/fsutil.exe" "$WINEPREFIX/drive_c/windows/system32/"
# The launcher asks for the fonts Windows has for Chinese; here the CJK font of the host stands in.
for family in "Microsoft YaHei UI" "Microsoft YaHei"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" /t REG_SZ /d "Noto Sans CJK SC" /f >/dev/null
done
"$wineserver" --wait
