#!/usr/bin/env bash
# The Debian package made by `cpack -G DEB` from a built tree: its control fields (dependencies
# read from the linked libraries) and its contents, read with dpkg-deb.
# Usage: deb_package_test.sh BUILD_DIR IDENTIFIER VERSION [FILE_NAME [APP_DIR]]
set -euo pipefail
build=$1 identifier=$2 version=$3 name=${4:-mirel}
app=${5:-lib/$name}
work=$(mktemp -d /tmp/mirel-deb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="$work/out/${name}_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -R "$work/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
# From the libraries the programs link, with the versions their symbols need.
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libarchive13 libcurl4; do
  [[ ", $depends," =~ ,\ $lib(\ \([^\)]*\))?, ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(field Recommends)" == *hunspell* ]] || fail "Recommends: $(field Recommends)"
[ -n "$(field Description)" ] || fail "no Description"

contents=$(dpkg-deb -c "$deb")
for path in "./usr/$app/mirel" "./usr/$app/.mirel-bundle" \
    "./usr/share/applications/$identifier.desktop" "./usr/share/metainfo/$identifier.metainfo.xml" \
    "./usr/share/icons/hicolor/256x256/apps/$identifier.png" "./usr/share/doc/$name/copyright" \
    "./usr/share/doc/$name/changelog.gz"; do
  grep -q " $path\$" <<< "$contents" || fail "missing $path"
done
link=$(realpath -m --relative-to=/usr/bin "/usr/$app/mirel")
grep -qF " ./usr/bin/$name -> $link" <<< "$contents" || fail "no relative bin/$name link"
# A packaged copy is updated by the package manager: no root helper, no polkit action for it.
if grep -q 'mirel-swap-helper\|polkit-1' <<< "$contents"; then
  fail "the package ships the swap helper or its policy: $(grep 'swap-helper\|polkit' <<< "$contents")"
fi
if grep -v '^[d-]r.\{8\} root/root \|^lrwxrwxrwx root/root ' <<< "$contents" | grep -q .; then
  fail "entries not owned by root: $(grep -v ' root/root ' <<< "$contents")"
fi

dpkg-deb -x "$deb" "$work/root"
grep -qxF "Exec=\"/usr/$app/mirel\"" "$work/root/usr/share/applications/$identifier.desktop" ||
  fail "the desktop entry does not name /usr/$app/mirel"
# The packaging step sets the executable's package kind.
grep -q MIREL_PKG_BUNDLE_MARKER_DEB "$work/root/usr/$app/mirel" || fail "package kind is not deb"
[ -x "$work/root/usr/$app/mirel" ] || fail "the executable lost its mode"
# The marker names the identifier and the version an update must match.
printf 'identifier=%s\nversion=%s\n' "$identifier" "$version" | cmp -s - "$work/root/usr/$app/.mirel-bundle" ||
  fail "the marker reads: $(cat "$work/root/usr/$app/.mirel-bundle")"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "deb package: ok"
