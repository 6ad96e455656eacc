#!/usr/bin/env bash
# A tree configured as another product, as a second product built from this project is (CI's
# Release tree is one: scripts/test.sh): the name reaches the window, its class and, where the
# tree has its test seams, the application menu of the running shell, and the file name derived
# from it the install layout, the desktop entry, the metainfo, the polkit action and the Debian
# package, so that the two products' files never meet.
# Usage: product_name_test.sh BUILD_DIR NAME FILE_NAME IDENTIFIER TEST_HOOKS(ON|OFF)
set -euo pipefail
probe=$1 name=$2 file=$3 identifier=$4 hooks=$5
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/mirel-product-name.XXXXXX)
shell_pid=
cleanup() {
  if [ -n "$shell_pid" ]; then kill -- "-$shell_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
has_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"; }
[ "$file" != mirel ] || { echo "the tree is configured as the default product" >&2; exit 1; }

# The running shell: window title and class, and the application menu's texts.
# shellcheck source=../../scripts/xvfb.sh
source "$src/scripts/xvfb.sh"
if command -v xdotool > /dev/null && start_xvfb; then
  trap 'cleanup; kill "${MIREL_XVFB_PID:-}" 2>/dev/null || true' EXIT
  mkdir -p "$work/run"
  # Without the test seams (a Release tree) the window loads the tree's own origin, which need not
  # answer: the title and class are the window's all the same.
  seams=()
  if [ "$hooks" = ON ]; then
    seams=(MIREL_TEST_EVENT_LOG="$work/run/events.log" MIREL_TEST_MENU_LOG=1
      MIREL_TEST_WINDOW_URL=about:blank)
  fi
  env "${seams[@]}" XDG_DATA_HOME="$work/run/data" XDG_CACHE_HOME="$work/run/cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/no-bus" \
    setsid "$probe/bin/mirel" > "$work/run/output" 2>&1 &
  shell_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$shell_pid" --name "^$name\$" |
    head -1) || true
  if [ -z "$window" ]; then
    fail "no window titled '$name'"; cat "$work/run/output" >&2
  else
    class=$(xprop -id "$window" WM_CLASS)
    [[ "$class" == *"\"$name\""* ]] || fail "window class: $class"
  fi
  if [ "$hooks" = ON ]; then
    timeout 60 bash -c 'until grep -q "^menubar main " "$1"; do sleep 0.1; done' _ \
      "$work/run/events.log" || fail "no menu bar was shown"
    menu=$(grep -m1 '^menubar main ' "$work/run/events.log" || true)
    [[ "$menu" == "menubar main $name[About $name, -, Quit $name {<Primary>q}] | File["* ]] ||
      fail "application menu: $menu"
  fi
  kill -- "-$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
  shell_pid=
else
  echo "no X display or xdotool: the running shell was not checked" >&2
fi

# The install layout.
prefix="$work/prefix"
cmake --install "$probe" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
for path in "lib/$file/mirel" "lib/$file/mirel-swap-helper" "lib/$file/.mirel-bundle"; do
  [ -f "$prefix/$path" ] || fail "missing $path"
done
[ "$(readlink "$prefix/bin/$file")" = "../lib/$file/mirel" ] || fail "bin/$file is not a link"
for stale in lib/mirel bin/mirel; do
  [ ! -e "$prefix/$stale" ] && [ ! -L "$prefix/$stale" ] || fail "$stale was installed"
done
entry="$prefix/share/applications/$identifier.desktop"
has_line "$entry" "Name=$name"
has_line "$entry" "StartupWMClass=$name"
has_line "$entry" "Exec=\"$prefix/lib/$file/mirel\""
metainfo="$prefix/share/metainfo/$identifier.metainfo.xml"
has_line "$metainfo" "  <name>$name</name>"
has_line "$metainfo" "    <binary>$file</binary>"
policy="$prefix/share/polkit-1/actions/$identifier.swap-helper.policy"
has_line "$policy" "    <description>Install an update of $name</description>"
has_line "$policy" \
  "    <annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/lib/$file/mirel-swap-helper</annotate>"

# The Debian package.
if command -v dpkg-deb > /dev/null; then
  cpack -G DEB --config "$probe/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work/deb/${file}_"*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = "$file" ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
  contents=$(dpkg-deb -c "$deb")
  for path in "./usr/lib/$file/mirel" "./usr/share/doc/$file/copyright"; do
    grep -q " $path\$" <<< "$contents" || fail "the package lacks $path"
  done
  grep -q " ./usr/bin/$file -> ../lib/$file/mirel\$" <<< "$contents" || fail "no bin/$file link"
  if grep -q ' ./usr/lib/mirel/\| ./usr/bin/mirel \| ./usr/share/doc/mirel/' <<< "$contents"; then
    fail "the package holds paths of the default name"
  fi
  dpkg-deb -x "$deb" "$work/root"
  has_line "$work/root/usr/share/doc/$file/copyright" "Upstream-Name: $name"
  grep -q MIREL_PKG_BUNDLE_MARKER_DEB "$work/root/usr/lib/$file/mirel" || fail "package kind"
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "product name: ok"
