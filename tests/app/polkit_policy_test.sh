#!/usr/bin/env bash
# The swap helper's polkit policy as `cmake --install` writes it: valid against polkit's own DTD,
# its action named from the identifier, its program the helper at the installed path, its
# message naming the application, and an administrator's approval kept for a while.
#   polkit_policy_test.sh BUILD_DIR ACTION_ID APP_DIR PRODUCT_NAME
set -euo pipefail
build=$1 action=$2 app_dir=$3 name=$4
dtd=/usr/share/polkit-1/policyconfig-1.dtd  # Debian: package polkitd
if ! command -v xmllint >/dev/null || [ ! -f "$dtd" ]; then
  echo "SKIP: needs xmllint (libxml2-utils) and polkit's DTD ($dtd, polkitd)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/pre fix&<x>"  # a prefix that must be escaped in XML
cmake --install "$build" --prefix "$prefix" --component polkit >/dev/null
policy="$prefix/share/polkit-1/actions/$action.policy"
test -f "$policy" || { echo "no policy at $policy"; exit 1; }
xmllint --noout --dtdvalid "$dtd" "$policy"
value() { xmllint --xpath "string($1)" "$policy"; }
check() {
  if [ "$2" != "$3" ]; then echo "$1: got '$2', expected '$3'"; exit 1; fi
}
check "action id" "$(value '/policyconfig/action/@id')" "$action"
check "helper path" \
  "$(value '/policyconfig/action/annotate[@key="org.freedesktop.policykit.exec.path"]')" \
  "$prefix/$app_dir/mirel-swap-helper"
check "active sessions" "$(value '/policyconfig/action/defaults/allow_active')" auth_admin_keep
check "message" "$(value '/policyconfig/action/message')" \
  "Authentication is required to install an update of $name"
echo "ok: $policy"
