#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, end to end: built with cpack from the build folder, checked by lintian,
# appstreamcli and desktop-file-validate, installed on this machine, started from the search
# path as an ordinary user (nobody, with a home of its own) against the portal simulator, and
# purged. The installed client must keep everything it writes in that user's home, and the
# purge must leave none of the package's files.
#   test_package.sh BUILD_DIR APP_DIR
# Needs root to install; exits 77 (skipped) without it.
set -euo pipefail

build_dir=$1
app_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }

# One install at a time on this machine, and never over a package someone else installed.
exec 9> /run/lock/quorlinhub-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' quorlinhub 2> /dev/null | grep -q 'installed'; then
    fail "a quorlinhub package is installed already; this test would replace and remove it"
fi

work=$(mktemp -d)
home=$(mktemp -d)
installed=
simulator=
session=
cleanup() {
    [ -z "$simulator" ] || kill "$simulator" 2> /dev/null || true
    # The client's run is a session of its own: xvfb-run, Xvfb, the client and its helpers.
    [ -z "$session" ] || kill -KILL -- "-$session" 2> /dev/null || true
    wait 2> /dev/null || true
    [ -z "$installed" ] || dpkg --purge quorlinhub > /dev/null 2>&1 || true
    rm -rf "$work" "$home"
}
trap cleanup EXIT

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/quorlinhub_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

# lintian's errors fail; its warnings are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "the metainfo is not valid"
desktop-file-validate "$root/usr/share/applications/quorlinhub.desktop" || fail "the menu entry is not valid"
for size in 16 22 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/quorlinhub.png"
    [ "$(file -b "$icon" 2> /dev/null | grep -o "$size x $size")" = "$size x $size" ] ||
        fail "no $size x $size icon"
done
for file in usr/share/icons/hicolor/scalable/apps/quorlinhub.svg usr/share/man/man6/quorlinhub.6.gz \
    usr/share/man/man1/quorlinhub-reg.1.gz usr/share/doc/quorlinhub/copyright \
    usr/share/doc/quorlinhub/changelog.Debian.gz usr/share/quorlinhub/img/background.bmp \
    usr/libexec/quorlinhub/quorlinhub-log usr/libexec/quorlinhub/quorlinhub-webengine.so; do
    [ -e "$root/$file" ] || fail "the package has no /$file"
done
for command in games/quorlinhub bin/quorlinhub-reg; do
    [ "$(readlink -f "$root/usr/$command")" = "$root/usr/libexec/quorlinhub/${command#*/}" ] ||
        fail "/usr/$command does not lead to /usr/libexec/quorlinhub/${command#*/}"
done
dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '^\./usr/' | grep -v '^\./$' &&
    fail "the package puts files outside /usr"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q 'libqt6widgets6' <<< "$depends" || fail "Depends lacks what the binaries link: $depends"
grep -q 'wine' <<< "$depends" && fail "wine is a dependency: $depends"
grep -q 'wine32' <<< "$recommends" || fail "wine32 is not recommended: $recommends"

dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
installed=yes
dpkg -L quorlinhub > "$work/files"

# The portal simulator on loopback gives the client a catalogue to keep.
"$app_dir/quorlinhub-portal-sim" --config "$app_dir/sample-portal.json" --listen 127.0.0.1:0 \
    --log "$work/portal.log" > "$work/sim.log" 2>&1 &
simulator=$!
for _ in $(seq 100); do grep -q '^listening' "$work/sim.log" && break; sleep 0.1; done
portal=$(sed -n 's/^listening //p' "$work/sim.log")
[ -n "$portal" ] || fail "the portal simulator did not start"

# The user's home holds all of its run, down to Xvfb's and Qt's temporary files.
chown nobody "$home"
mkdir -m 700 "$home/run" "$home/tmp"
chown nobody "$home/run" "$home/tmp"
touch "$work/before-start"
sleep 1
setsid runuser -u nobody -- env -i PATH=/usr/games:/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
    QUORLINHUB_PORTAL="$portal" QUORLINHUB_WEB=127.0.0.1:9 QTWEBENGINE_DISABLE_SANDBOX=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" quorlinhub > "$work/client.log" 2>&1 &
session=$!
data="$home/.local/share/quorlinhub"
client=
for _ in $(seq 600); do
    client=$(pgrep -s "$session" -x quorlinhub || true)
    [ -n "$client" ] && grep -Eq 'client [^ ]+ connected' "$work/portal.log" && break
    sleep 0.1
done
[ -n "$client" ] || { cat "$work/client.log" >&2; fail "the installed client did not start"; }
grep -Eq 'client [^ ]+ connected' "$work/portal.log" || { cat "$work/client.log" >&2; fail "the client never reached the portal"; }
# The way a log-out ends it: the normal close, which saves its files.
kill -TERM "$client"
for _ in $(seq 300); do kill -0 "$client" 2> /dev/null || break; sleep 0.1; done
kill -0 "$client" 2> /dev/null && fail "the client did not end on SIGTERM"

for file in gamesvr.qel user.dat set.ini; do
    [ -f "$data/$file" ] || { ls -la "$data" >&2 || true; cat "$work/client.log" >&2; fail "no $file in $data"; }
done
# Nothing of the run outside the user's home but the X server's socket and lock.
stray=$(find /usr /etc /opt /var /tmp /root -xdev -newer "$work/before-start" -user nobody \
    ! -path "$home" ! -path "$home/*" ! -path '/tmp/.X11-unix/*' ! -name '.X*-lock' 2> /dev/null || true)
[ -z "$stray" ] || fail "the client wrote outside its user's home: $stray"
while read -r path; do
    [ -d "$path" ] || [ ! "$path" -nt "$work/before-start" ] || fail "the run changed the installed $path"
done < "$work/files"

dpkg --purge quorlinhub > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
installed=
# What stays is a folder another package shares (the icon theme's, the man sections).
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    [ -d "$path" ] && dpkg-query -S "$path" > /dev/null 2>&1 && continue
    fail "the purge left $path"
done < "$work/files"
echo "package: ok"
