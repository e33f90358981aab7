#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The sample games' stand-in. Each start is recorded in launches.log beside the game: a line
# "start N" with the number of arguments, then each argument on a line of its own. With a
# display and xmessage at hand the arguments are shown as well.
log="$(dirname "$0")/launches.log"
{
    printf 'start %s\n' "$#"
    for argument in "$@"; do
        printf '%s\n' "$argument"
    done
} >>"$log"
if [ -n "${DISPLAY:-}" ] && command -v xmessage >/dev/null 2>&1; then
    xmessage -timeout 5 "$(basename "$(dirname "$0")"): $*" >/dev/null 2>&1 &
fi
