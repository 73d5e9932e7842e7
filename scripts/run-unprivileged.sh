#!/usr/bin/env bash
# run-unprivileged.sh <test program> [arguments...]
# Runs a test program as user nobody, for the tests that root would skip. The program is copied
# into a fresh folder that nobody owns, so neither the build tree's permissions nor a root-only
# $TMPDIR get in the way. Exits 77 (a skip to CTest) when not root or when the machine cannot
# change users.
set -euo pipefail

program=$1
shift
uid=65534

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the ordinary run already covers these tests"
    exit 77
fi
as_nobody=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
if ! "${as_nobody[@]}" true 2>/dev/null; then
    echo "this machine cannot run a program as uid $uid"
    exit 77
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane-unprivileged-XXXXXX")
trap 'rm -rf "$folder"' EXIT
if ! "${as_nobody[@]}" test -x "$folder"; then
    # $TMPDIR itself is closed to other users: use the system's shared temporary folder.
    rm -rf "$folder"
    folder=$(mktemp -d /tmp/korvane-unprivileged-XXXXXX)
fi
cp "$program" "$folder/"
chown -R "$uid:$uid" "$folder"
cd "$folder"
HOME=$folder TMPDIR=$folder "${as_nobody[@]}" "$folder/$(basename "$program")" "$@"
