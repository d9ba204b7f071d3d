#!/bin/sh
# Makes a Wine prefix whole before any test program runs in it:
#   wine_prefix.sh <wine loader> <wineserver> [<stand-ins folder>]
# with WINEPREFIX set. wineboot returns while the prefix's own services still write it; the
# server ends only once they are done. With a stand-ins folder the prefix is the one the Windows
# program runs in: our tools in place of Wine's, and the fonts the launcher asks for.
set -eu
wine=$1 wineserver=$2 standins=${3:-}
"$wine" wineboot --init
"$wineserver" --wait
[ -n "$standins" ] || exit 0
# Wine's tasklist lists nothing and its fsutil has no "volume diskfree": ours answer in their
# place (the tests load them as native programs).
cp "$standins/tasklist.exe" "$standins/fsutil.exe" "$WINEPREFIX/drive_c/windows/system32/"
# The launcher asks for the fonts Windows has for Chinese; here the CJK font of the host stands in.
for family in "Microsoft YaHei UI" "Microsoft YaHei"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" /t REG_SZ /d "Noto Sans CJK SC" /f >/dev/null
done
"$wineserver" --wait
