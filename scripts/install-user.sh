#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the client for the current user, without root:
#   the app folder        ${XDG_DATA_HOME:-~/.local/share}/quorlinhub/
#   the menu entry        ${XDG_DATA_HOME:-~/.local/share}/applications/quorlinhub.desktop
#   the icon              ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/scalable/apps/quorlinhub.svg
# The client keeps its files beside its executable, so the app folder stays the user's own.
# Installing again replaces the program and keeps the user's accounts, settings, catalogue
# and downloaded installers.
#   install-user.sh APP_DIR
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
app_dir=${1:?usage: install-user.sh APP_DIR}
[ -x "$app_dir/quorlinhub" ] || { echo "install-user.sh: no client in $app_dir (build it first)" >&2; exit 1; }

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
target="$data_home/quorlinhub"
applications="$data_home/applications"
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$target" "$applications" "$icons"

# What the client writes beside itself belongs to the user, not to the build. Each piece is
# removed before it is copied, so a running client's executable is replaced, not overwritten.
for entry in "$app_dir"/*; do
    name=$(basename "$entry")
    case "$name" in
    user.dat | set.ini | gamesvr.qel | Setup | update.tmp | update.exe) continue ;;
    esac
    rm -rf "${target:?}/$name"
    cp -a "$entry" "$target/$name"
done

# The entry names the installed client by its full path: quoted and escaped as the Desktop
# Entry rules ask (a backslash becomes four, a quote, backquote or dollar gets two, % doubles).
exec_path=$(printf '%s' "$target/quorlinhub" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
try_exec=$(printf '%s' "$target/quorlinhub" | sed -e 's/\\/\\\\/g')
EXEC_LINE="Exec=\"$exec_path\"" TRY_EXEC_LINE="TryExec=$try_exec" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
    /^TryExec=/ { print ENVIRON["TRY_EXEC_LINE"]; next }
    { print }' "$source_dir/desktop/quorlinhub.desktop" > "$applications/quorlinhub.desktop.tmp"
mv "$applications/quorlinhub.desktop.tmp" "$applications/quorlinhub.desktop"
cp "$source_dir/desktop/quorlinhub.svg" "$icons/quorlinhub.svg"

# Menus and icon themes notice new files by themselves; the caches only make it quicker.
command -v update-desktop-database > /dev/null && update-desktop-database -q "$applications" || true
command -v gtk-update-icon-cache > /dev/null && gtk-update-icon-cache -q -t "$data_home/icons/hicolor" || true

echo "Installed QuorlinHub in $target"
echo "Menu entry: $applications/quorlinhub.desktop"
