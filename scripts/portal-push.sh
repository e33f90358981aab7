#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sends one control command to a running portal simulator and prints its reply, e.g.
#   portal-push.sh notice "新游戏上线" http://127.0.0.1:6080/mini/main/
#   portal-push.sh message            # the message window
#   portal-push.sh update             # a client update: the served demo update program
#   portal-push.sh document /tmp/readme.txt
# The simulator listens for control on 127.0.0.1:${QUORLINHUB_DEMO_CONTROL_PORT:-6001}
# (make run starts it so).
set -euo pipefail

port=${QUORLINHUB_DEMO_CONTROL_PORT:-6001}
if [ $# -eq 0 ]; then
    sed -n '3,9s/^# \{0,1\}//p' "$0"
    exit 2
fi

# Each word goes in double quotes, so spaces stay inside it.
line=""
for word in "$@"; do
    word=${word//\\/\\\\}
    line+="\"${word//\"/\\\"}\" "
done

exec 3<> "/dev/tcp/127.0.0.1/$port"
printf '%s\n' "$line" >&3
IFS= read -r reply <&3
exec 3>&-
echo "$reply"
[[ $reply == ok* ]]
