#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demo: the portal simulator on loopback with its sample installers, and the client
# signed in against it. With a display the client runs until it is ended from its tray menu
# ("退出"): double-click a server of a game that is not installed to install it, and again to
# play. Without a display both run under Xvfb with a window manager and a tray; the demo
# signs in, double-clicks a server of the missing game 龙城传说, answers Yes, writes a
# screenshot of the screen, and stops. Where wine is installed it then installs the Windows
# sample game 云海远征Win版 through wine, in a prefix of the demo's own.
#   run-demo.sh APP_DIR SCREENSHOT
set -euo pipefail

app_dir=$(realpath "$1")
screenshot=$(realpath -m "$2")
demo_home="$(dirname "$app_dir")/demo-home"
portal_port=${QUORLINHUB_DEMO_PORT:-6000}
web_port=${QUORLINHUB_DEMO_WEB_PORT:-6080}
https_port=${QUORLINHUB_DEMO_HTTPS_PORT:-6443}
# Height of a row of the game tree under Xvfb with the skin's 12-pixel font.
tree_row_height=18
export QUORLINHUB_DEMO_CONTROL_PORT=${QUORLINHUB_DEMO_CONTROL_PORT:-6001}
push="$(dirname "$(realpath "$0")")/portal-push.sh"

# The demo keeps its registry hive, autostart entry and instance socket to itself, so it
# never registers a build folder to start with the user's session.
export XDG_CONFIG_HOME="$demo_home/config"
export XDG_RUNTIME_DIR="$demo_home/runtime"
# Where the sample installers put their games.
export XDG_DATA_HOME="$demo_home/data"
# The Windows sample game goes into a wine prefix of the demo's own, not the user's ~/.wine.
export WINEPREFIX="$demo_home/wine"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export QUORLINHUB_PORTAL="127.0.0.1:$portal_port"
export QUORLINHUB_WEB="127.0.0.1:$web_port"
export QUORLINHUB_DOWNLOAD="127.0.0.1:$web_port"
# The web sites of the header buttons are the simulator's pages too.
export QUORLINHUB_HOME_SITE="http://127.0.0.1:$web_port/"
export QUORLINHUB_PAY_SITE="http://127.0.0.1:$web_port/pay/"
export QUORLINHUB_VIP_SITE="http://127.0.0.1:$web_port/vip/"
export QUORLINHUB_FORUM_SITE="http://127.0.0.1:$web_port/bbs/"
export QUORLINHUB_PARTNER_SITE="http://127.0.0.1:$web_port/"
export QUORLINHUB_REGISTER_SITE="http://127.0.0.1:$web_port/reg/"
export QTWEBENGINE_DISABLE_SANDBOX=1
# The simulator serves 龙城传说 over https with a certificate of its own, made at build
# time: the demo's client trusts it, and nothing else on the machine does.
export SSL_CERT_FILE="$app_dir/portal-tls/localhost.pem"

# Each run starts with only 星际飞车 installed, as its installer would register it; the
# other games are installed from the simulator's downloads by double-clicking them.
reg="$app_dir/quorlinhub-reg"
for game in 101 102 201 202 302; do
    "$reg" delete "HKCU\\Software\\VivUv\\InstalledGame\\$game" /f > /dev/null 2>&1 || true
done
"$reg" add 'HKCU\Software\VivUv\InstalledGame\301' /v GamePath /d /usr/bin/true /f > /dev/null
"$reg" add 'HKCU\Software\VivUv\InstalledGame\301' /v Version /d 4 /f > /dev/null
"$reg" add 'HKCU\Software\VivUv\InstalledGame\301' /v GameIcon /d "$app_dir/img/quorlinhub.bmp" /f > /dev/null
windows_game="$WINEPREFIX/drive_c/Games/云海远征/game.exe"
if [ -d "$WINEPREFIX/dosdevices" ] && command -v wine > /dev/null; then
    WINEDEBUG=-all wine reg delete 'HKCU\Software\VivUv\InstalledGame\401' /f > /dev/null 2>&1 || true
    rm -rf "$(dirname "$windows_game")"
fi

pids=()
# Last started, first ended: the client saves its files while its display is still there.
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    # Whatever the demo started in its wine prefix ends with it.
    if [ -d "$WINEPREFIX/dosdevices" ] && command -v wineserver > /dev/null; then
        wineserver -k 2>/dev/null || true
    fi
}
trap cleanup EXIT

"$app_dir/quorlinhub-portal-sim" --config "$app_dir/sample-portal.json" \
    --listen "127.0.0.1:$portal_port" --web "127.0.0.1:$web_port" --files "$app_dir/portal-files" \
    --https "127.0.0.1:$https_port" \
    --control "127.0.0.1:$QUORLINHUB_DEMO_CONTROL_PORT" > "$demo_home/portal-sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    grep -q '^listening' "$demo_home/portal-sim.log" 2>/dev/null && break
    sleep 0.1
done
echo "Portal simulator: $(grep -m1 '^listening' "$demo_home/portal-sim.log") (log: $demo_home/portal-sim.log)"
echo "Sample users: alice / wonder, 玩家一 / secret1"
echo "Push to the client: $push notice TEXT [LINK] | message | update | document PATH"

# The portal greets a user who has signed in with a notice.
greet_once_signed_in() {
    # Signed in: connected for a while, not just the moment an anonymous hello is refused.
    local connected=0
    for _ in $(seq 600); do
        if [ "$("$push" clients 2>/dev/null)" = "ok 1" ]; then connected=$((connected + 1)); else connected=0; fi
        [ "$connected" -ge 4 ] && break
        sleep 0.5
    done
    "$push" notice "欢迎来到 QuorlinHub！新游戏「星际飞车」已上线。" \
        "http://127.0.0.1:$web_port/mini/main/" > /dev/null || true
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    greet_once_signed_in &
    pids+=($!)
    "$app_dir/quorlinhub"
    exit 0
fi

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > "$demo_home/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
openbox > /dev/null 2>&1 &
pids+=($!)
# The notification area the client lives in, in the bottom right corner.
trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
    --transparent false --tint 0xdde6f0 > /dev/null 2>&1 &
pids+=($!)
# The icon goes to trayer, not to a D-Bus tray of a desktop session this shell may belong to.
DBUS_SESSION_BUS_ADDRESS="unix:path=$demo_home/no-session-bus" QT_QPA_PLATFORM=xcb "$app_dir/quorlinhub" > "$demo_home/client.log" 2>&1 &
client=$!
pids+=($client)

width_of() { xwininfo -id "$1" | sed -n 's/^ *Width: //p'; }
# The notice pop-up bears the client's name too: the main window is the one 800 pixels wide.
main_window() {
    for w in $(xdotool search --onlyvisible --name '^QuorlinHub$' 2>/dev/null); do
        if [ "$(width_of "$w")" = 800 ]; then
            echo "$w"
            return
        fi
    done
}

# Sign in a sample user the way a person would: type into the login fields, press Enter.
window=""
for _ in $(seq 100); do
    window=$(main_window) && [ -n "$window" ] && break
    sleep 0.1
done
if [ -n "$window" ]; then
    sleep 3 # the start-up attempt ends before the fields can be reached
    xdotool mousemove --window "$window" 390 125 click 1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 60 "${QUORLINHUB_DEMO_USER:-alice}"
    sleep 0.3
    # A remembered name pops up its completion list, which would take the next click.
    xdotool key Escape
    sleep 0.3
    xdotool mousemove --window "$window" 390 150 click 1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 60 "${QUORLINHUB_DEMO_PASSWORD:-wonder}"
    sleep 0.3
    xdotool key Return
    greet_once_signed_in
    # Double-click a server of a game that is not installed and answer Yes: the first server
    # of 龙城传说, then, where wine and the Windows sample game are at hand, the server of
    # 云海远征Win版, whose installer runs through wine.
    install_from_row() {
        xdotool mousemove --window "$window" 120 $((134 + tree_row_height * $1 + tree_row_height / 2)) \
            click --repeat 2 --delay 90 1
        for _ in $(seq 50); do
            [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "信息 — QuorlinHub" ] && break
            sleep 0.1
        done
        xdotool key Return
    }
    install_from_row 1
    if command -v wine > /dev/null && [ -f "$app_dir/portal-files/games/401.exe" ]; then
        sleep 2
        install_from_row 11
        # A first use of the prefix takes wine a few seconds to set up.
        for _ in $(seq 600); do
            [ -f "$windows_game" ] && break
            sleep 0.1
        done
        echo "Windows sample game installed through wine in $WINEPREFIX: $( [ -f "$windows_game" ] && echo yes || echo no)"
    fi
fi
sleep "${QUORLINHUB_DEMO_SECONDS:-8}"
import -window root "$screenshot"
echo "No display: the client ran under Xvfb; its screen is in $screenshot"

# Then as a person ends it: the close button hides the window to the tray, and "退出", the
# last entry of the tray icon's menu, ends the client.
tray_icon() {
    for w in $(xdotool search --onlyvisible --pid "$client" 2>/dev/null); do
        if [ "$(width_of "$w")" -le 64 ]; then
            echo "$w"
            return
        fi
    done
}
window=$(main_window)
icon=$(tray_icon)
if [ -n "$window" ] && [ -n "$icon" ]; then
    xdotool mousemove --window "$window" 788 12 click 1
    for _ in $(seq 50); do [ -z "$(main_window)" ] && break; sleep 0.1; done
    if [ -z "$(main_window)" ]; then
        echo "Closed: the window is hidden, the client lives on in the tray"
    fi
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 1
    xdotool key Up Return
    for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
    if ! kill -0 "$client" 2>/dev/null; then
        status=0
        wait "$client" || status=$?
        echo "退出 in the tray menu ended the client (exit code $status)"
    fi
fi
