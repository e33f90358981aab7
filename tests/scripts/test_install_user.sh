#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The install for one user: the app folder, a menu entry that passes desktop-file-validate and
# names the installed client, the icon; installing again keeps the user's files.
#   test_install_user.sh SOURCE_DIR APP_DIR
set -euo pipefail

source_dir=$1
app_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$source_dir/desktop/quorlinhub.desktop" || fail "the entry in the tree is not valid"

# A data folder whose name needs quoting in the entry's Exec line.
export XDG_DATA_HOME="$work/data home/\$it's"
"$source_dir/scripts/install-user.sh" "$app_dir" > /dev/null
target="$XDG_DATA_HOME/quorlinhub"
entry="$XDG_DATA_HOME/applications/quorlinhub.desktop"

[ -x "$target/quorlinhub" ] || fail "no client in $target"
[ -f "$target/img/background.bmp" ] || fail "no skin in $target"
[ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/quorlinhub.svg" ] || fail "no icon"
desktop-file-validate "$entry" || fail "the installed entry is not valid"
grep -qx 'Icon=quorlinhub' "$entry" || fail "the entry names no icon"

# The Exec line, unescaped as a desktop would, starts the installed client.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
expected_exec="\"$(printf '%s' "$target/quorlinhub" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g')\""
[ "$exec_line" = "$expected_exec" ] || fail "Exec=$exec_line, expected Exec=$expected_exec"

# The user's own files survive a second install.
echo kept > "$target/user.dat"
mkdir -p "$target/Setup" && echo kept > "$target/Setup/7.exe"
"$source_dir/scripts/install-user.sh" "$app_dir" > /dev/null
[ "$(cat "$target/user.dat")" = kept ] || fail "user.dat was replaced"
[ "$(cat "$target/Setup/7.exe")" = kept ] || fail "a downloaded installer was removed"
echo "install-user: ok"
