#!/usr/bin/env bash
# Builds the .deb from an already built tree with CPack and checks what a user
# installs: the control fields, the file list, the launcher entry and AppStream
# data (with the freedesktop validators), the icons, the manual page against
# --help, the copyright notices, the changelog and the program itself.
#
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION APP_ID NOTICES
#
# NOTICES: "name|path|name|path..." as registered for the copyright file.
set -euo pipefail
BUILD=$1 SRC=$2 VERSION=$3 APP_ID=$4 NOTICES=${5:-}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli man readelf file; do
  command -v "$tool" >/dev/null || { echo "package_test: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

T=$(mktemp -d /tmp/talvex-package-test.XXXXXX)
trap 'rm -rf "$T"' EXIT

# The package, from what the build made (nothing is rebuilt).
start=$(date +%s%N)
if ! cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$T/out" >"$T/cpack.log" 2>&1; then
  cat "$T/cpack.log" >&2
  echo "package_test: cpack failed" >&2
  exit 1
fi
echo "cpack took $(( ($(date +%s%N) - start) / 1000000 )) ms"
ARCH=$(dpkg --print-architecture)
DEB="$T/out/talvex_${VERSION}_${ARCH}.deb"
[ -f "$DEB" ] || { ls -l "$T/out" >&2; echo "package_test: no $DEB" >&2; exit 1; }
echo "package: $(basename "$DEB"), $(stat -c %s "$DEB") bytes"

# Control fields.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = talvex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)', the project's is $VERSION"
[ "$(field Architecture)" = "$ARCH" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
depends=", $(field Depends),"
# From dpkg-shlibdeps (libraries the program links) and the run-time extras.
for dep in libc6 libqt6core6 libqt6widgets6 libqt6dbus6 libicu72 libcurl4 libsecret-1-0 libpulse0 \
           libavformat59 libzip4 libpocketsphinx3 libatspi2.0-0 libxtst6 libevdev2 \
           qt6-qpa-plugins libqt6svg6 at-spi2-core pocketsphinx-en-us xdg-utils tar bzip2; do
  [[ "$depends" =~ [,\ ]$dep[\ ,\(] ]] || fail "Depends lacks $dep: $depends"
done
recommends=$(field Recommends)
for rec in "python3," "python3-venv," "gnome-keyring | keepassxc"; do
  [[ "$recommends" == *"$rec"* ]] || fail "Recommends lacks '$rec': $recommends"
done
dpkg-deb -I "$DEB" md5sums >/dev/null || fail "no md5sums in the control archive"

# Contents: exactly these, owned by root; nothing else (no headers or static
# libraries of bundled code).
dpkg-deb -c "$DEB" >"$T/listing"
awk '$2 != "root/root" { print }' "$T/listing" >"$T/not-root"
[ -s "$T/not-root" ] && fail "files not owned by root: $(cat "$T/not-root")"
dpkg-deb -x "$DEB" "$T/root"
(cd "$T/root" && find . -type f | sed 's|^\./|/|' | sort) >"$T/files"
{
  echo /usr/bin/talvex
  echo "/usr/share/applications/$APP_ID.desktop"
  echo /usr/share/doc/talvex/changelog.gz
  echo /usr/share/doc/talvex/copyright
  echo "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
  for s in 16 22 24 32 48 64 128 256 512; do echo "/usr/share/icons/hicolor/${s}x${s}/apps/$APP_ID.png"; done
  echo /usr/share/man/man1/talvex.1.gz
  echo "/usr/share/metainfo/$APP_ID.metainfo.xml"
} | sort >"$T/expected"
diff -u "$T/expected" "$T/files" >"$T/files.diff" || fail "the file list differs from the expected one:
$(cat "$T/files.diff")"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' "$T/listing" >"$T/bad-dirs"
[ -s "$T/bad-dirs" ] && fail "folders not 0755: $(cat "$T/bad-dirs")"
R="$T/root"

# The program: stripped, no run path, and --version says the package version.
BIN="$R/usr/bin/talvex"
readelf -S "$BIN" | grep -q '\.symtab' && fail "/usr/bin/talvex is not stripped"
readelf -d "$BIN" | grep -Eq 'RPATH|RUNPATH' && fail "/usr/bin/talvex carries a run path"
mkdir -p "$T/home"
version_line=$(HOME="$T/home" "$BIN" --version)
[[ "$version_line" == "Talvex $VERSION "* ]] || fail "--version prints '$version_line', the package is $VERSION"

# Launcher entry: valid, and the one application ID for entry, icon and
# autostart (the autostart writer's ID is read from its source).
DESKTOP="$R/usr/share/applications/$APP_ID.desktop"
desktop-file-validate "$DESKTOP" >"$T/dfv" 2>&1 || fail "desktop-file-validate: $(cat "$T/dfv")"
[ -s "$T/dfv" ] && fail "desktop-file-validate has remarks: $(cat "$T/dfv")"
grep -qx "kApplicationID = \"$APP_ID\";" <(grep -o "kApplicationID = \"[^\"]*\";" "$SRC/src/ui/AutostartEntry.h") \
  || fail "the autostart entry's ID differs from $APP_ID"
for line in "Exec=talvex" "Icon=$APP_ID" "Categories=Utility;Accessibility;" "StartupWMClass=Talvex" "Type=Application"; do
  grep -qxF "$line" "$DESKTOP" || fail "the desktop entry lacks '$line'"
done

# AppStream: valid, launches the entry, lists this version as the newest release.
META="$R/usr/share/metainfo/$APP_ID.metainfo.xml"
appstreamcli validate --no-net "$META" >"$T/asv" 2>&1 || fail "appstreamcli validate: $(cat "$T/asv")"
grep -q "<id>$APP_ID</id>" "$META" || fail "the metainfo's id is not $APP_ID"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$META" || fail "the metainfo does not launch $APP_ID.desktop"
first_release=$(grep -o '<release version="[^"]*"' "$META" | head -1)
[ "$first_release" = "<release version=\"$VERSION\"" ] || fail "the newest AppStream release is '$first_release', not $VERSION"

# Icons: the drawing, and PNGs of the size their folder names.
cmp -s "$R/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" "$SRC/resources/icons/$APP_ID.svg" \
  || fail "the scalable icon is not the drawing in resources/icons"
for s in 16 22 24 32 48 64 128 256 512; do
  png="$R/usr/share/icons/hicolor/${s}x${s}/apps/$APP_ID.png"
  [[ "$(file -b "$png")" == "PNG image data, $s x $s, "* ]] || fail "icon ${s}x${s}: $(file -b "$png")"
done

# Manual page: every line of --help (each command) appears on the rendered page.
HOME="$T/home" "$BIN" --help >"$T/help"
[ -s "$T/help" ] || fail "--help printed nothing"
MANWIDTH=250 man -l "$R/usr/share/man/man1/talvex.1.gz" 2>"$T/man.err" | col -bx | tr -s ' \n' ' ' >"$T/man.txt"
[ -s "$T/man.err" ] && fail "man reports: $(cat "$T/man.err")"
grep -q "NAME talvex - push-to-talk dictation" "$T/man.txt" || fail "the manual page has no NAME line"
commands=0
while IFS= read -r line; do
  flat=$(printf '%s' "$line" | tr -s ' ' ' ' | sed 's/^ //; s/ $//')
  [ -n "$flat" ] || continue
  case "$flat" in *"usage:") continue ;; esac
  commands=$((commands + 1))
  grep -qF -- "$flat" "$T/man.txt" || fail "the manual page lacks the --help line '$flat'"
done <"$T/help"
[ "$commands" -ge 5 ] || fail "--help listed only $commands commands"

# Copyright: Talvex's own notice first, then every registered notice verbatim.
COPYRIGHT="$R/usr/share/doc/talvex/copyright"
head -1 "$COPYRIGHT" | grep -q '^Talvex' || fail "the copyright file does not start with Talvex's notice"
copyright_text=$(cat "$COPYRIGHT")
IFS='|' read -r -a items <<<"$NOTICES"
[ $(( ${#items[@]} % 2 )) -eq 0 ] || fail "the notice list is not in pairs: $NOTICES"
for ((i = 0; i + 1 < ${#items[@]}; i += 2)); do
  name=${items[i]} path=${items[i + 1]}
  notice=$(cat "$path")
  [[ "$copyright_text" == *"$name"* ]] || fail "the copyright file does not name $name"
  [[ "$copyright_text" == *"$notice"* ]] || fail "the copyright file lacks the notice of $name ($path)"
done
[ ${#items[@]} -ge 2 ] || fail "no third-party notice is registered (nlohmann/json at least is built in)"

# Changelog: gzip without a time stamp, newest entry this version.
CHANGELOG="$R/usr/share/doc/talvex/changelog.gz"
gzip -t "$CHANGELOG" || fail "changelog.gz is not a valid gzip file"
[ "$(od -An -tu4 -j4 -N4 "$CHANGELOG" | tr -d ' ')" = 0 ] || fail "changelog.gz carries a time stamp"
zcat "$CHANGELOG" | head -1 | grep -q "^talvex ($VERSION) " || fail "the changelog's newest entry is not $VERSION: $(zcat "$CHANGELOG" | head -1)"

if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures check(s) failed" >&2
  exit 1
fi
echo "package_test: $(basename "$DEB") passed every check"
