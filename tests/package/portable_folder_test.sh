#!/usr/bin/env bash
# The maker's guide's portable folder, as the guide writes it: a staged application folder with
# the icon added, packed with mirel-release, then the user's lines run in a fresh home. The entry
# must be valid and name the unpacked program and the installed icon.
# Usage: portable_folder_test.sh BUILD_DIR GUIDE IDENTIFIER
set -euo pipefail
build=$1 guide=$2 identifier=$3
work=$(mktemp -d /tmp/mirel-portable.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/stage" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
# The maker's two lines, with this build's identifier.
cp "$work/stage/share/icons/hicolor/256x256/apps/$identifier.png" "$work/stage/lib/mirel/icon.png"
"$build/bin/mirel-release" bundle "$work/stage/lib/mirel" \
  -o "$work/mirel-0.1.0-linux-x86_64.tar.gz" 2>"$work/bundle.log" ||
  { cat "$work/bundle.log" >&2; exit 1; }

# The user's lines exactly as the guide has them (its identifier replaced by this build's), run
# in the folder that holds the archive.
lines=$(awk '/<!-- example: portable-install -->/ { found = 1; next }
             found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$guide")
[ -n "$lines" ] || fail "no portable-install example in $guide"
mkdir "$work/home"
(cd "$work" && HOME="$work/home" bash -euo pipefail -c "${lines//com.example.notes/$identifier}") ||
  fail "the guide's lines failed"

entry="$work/home/.local/share/applications/$identifier.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx "Exec=\"$work/home/Apps/mirel/mirel\"" "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
[ -x "$work/home/Apps/mirel/mirel" ] || fail "the unpacked program is not executable"
[ -f "$work/home/Apps/mirel/.mirel-bundle" ] || fail "the unpacked folder has no marker"
cmp -s "$work/home/.local/share/icons/hicolor/256x256/apps/$identifier.png" \
  "$work/stage/share/icons/hicolor/256x256/apps/$identifier.png" || fail "the icon is not installed"
echo "portable folder: ok"
