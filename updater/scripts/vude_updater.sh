#!/bin/bash
# Replaces an installed kivVorel tree by a new one once the running program
# has ended, and starts the new program. Every value arrives as an argument:
#   1 the installed tree          2 the new tree (inside the staging folder)
#   3 the program's file name     4 the version text for --vude-success
#   5 the process to wait for     6 the single-instance lock file
#   7 this script's own folder    8 the staging folder ("" none)
#   9 seconds to wait for the end of the process
#  10 seconds to wait for the new program's lock
#  11 the program that swaps two trees in one step (vorelRestarter)
# The two trees are swapped with one atomic exchange, so the installed path
# always holds a whole tree, the old or the new; the old tree then sits where
# the new one was, inside the staging folder. It is deleted with the staging
# folder only once the new program holds its lock. Any failure swaps back and
# starts the old tree with --vude-fail. A staging folder left behind by a
# script that was killed is removed by the program's next start.
set -u

APP_ROOT=$1
NEW_APP=$2
EXE_NAME=$3
APP_VERSION=$4
APP_PID=$5
LOCK_FILE=$6
SCRIPT_FOLDER=$7
STAGING_FOLDER=$8
QUIT_WAIT=${9:-60}
LOCK_WAIT=${10:-30}
EXCHANGE_TOOL=${11:-}
STAGING_MARKER=.kivVorel-staging

log_cmd() {
    /usr/bin/logger -t "Vude Update Script" -- "$*" 2>/dev/null
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >&2
}

# Whether a process runs (a zombie has ended).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != "Z" ]
}

# Starts the program of a tree detached; its process id goes to STARTED_PID.
start_app() {
    local tree=$1
    shift
    setsid "$tree/bin/$EXE_NAME" "$@" </dev/null >/dev/null 2>&1 &
    STARTED_PID=$!
}

# Swaps the two trees in one step.
exchange() {
    "$EXCHANGE_TOOL" --exchange "$NEW_APP" "$APP_ROOT"
}

# Whether someone holds the lock file's lock. Read from /proc/locks: taking
# the lock to test it could make the new program's own attempt fail.
lock_held() {
    local inode
    inode=$(stat -L -c %i -- "$LOCK_FILE" 2>/dev/null) || return 1
    grep -qE "^[0-9]+: FLOCK +ADVISORY +WRITE +[0-9]+ +[0-9a-f]+:[0-9a-f]+:$inode " /proc/locks
}

# Whether the new program's start has already removed the staging folder (it
# does so only once it holds its lock).
staging_removed() {
    [ -n "$STAGING_FOLDER" ] && [ ! -e "$STAGING_FOLDER/$STAGING_MARKER" ]
}

STARTED_PID=

log_cmd "STARTING UPDATE OF $APP_ROOT"

ticks=0
while alive "$APP_PID"; do
    if [ "$ticks" -ge $((QUIT_WAIT * 10)) ]; then
        log_cmd 'ERROR: Could not update app, it never quit'
        exit 1
    fi
    sleep 0.1
    ticks=$((ticks + 1))
done

if [ ! -d "$NEW_APP" ] || [ ! -x "$NEW_APP/bin/$EXE_NAME" ] || [ ! -x "$EXCHANGE_TOOL" ]; then
    log_cmd "The new application $NEW_APP is incomplete; starting the old one"
    start_app "$APP_ROOT" --vude-fail
    exit 1
fi

log_cmd "Exchanging old application $APP_ROOT and new application $NEW_APP"
if ! exchange; then
    log_cmd "Could not move in new application"
    start_app "$APP_ROOT" --vude-fail
    exit 1
fi

log_cmd "Starting new application at $APP_ROOT"
start_app "$APP_ROOT" --vude-success "$APP_VERSION"
NEW_PID=$STARTED_PID

ticks=0
held=0
while :; do
    if lock_held || staging_removed; then
        held=1
        break
    fi
    if ! alive "$NEW_PID" || [ "$ticks" -ge $((LOCK_WAIT * 10)) ]; then
        break
    fi
    sleep 0.1
    ticks=$((ticks + 1))
done

if [ "$held" -ne 1 ]; then
    log_cmd "The new application did not start; restoring the old one"
    if alive "$NEW_PID"; then
        kill -TERM "$NEW_PID" 2>/dev/null
        ticks=0
        while alive "$NEW_PID" && [ "$ticks" -lt 50 ]; do
            sleep 0.1
            ticks=$((ticks + 1))
        done
        alive "$NEW_PID" && kill -KILL "$NEW_PID" 2>/dev/null
    fi
    if exchange; then
        start_app "$APP_ROOT" --vude-fail
    else
        log_cmd "Could not restore the old application; starting it from $NEW_APP"
        start_app "$NEW_APP" --vude-fail
    fi
    exit 1
fi

# The old tree now sits at the new tree's former place.
if [ -n "$STAGING_FOLDER" ]; then
    log_cmd "Removing old application and staging folder $STAGING_FOLDER"
    # The marker goes last, with the folder in one command: a removal cut
    # short leaves a folder that the next start still recognises.
    find "$STAGING_FOLDER" -mindepth 1 -maxdepth 1 ! -name "$STAGING_MARKER" -exec rm -rf -- {} + 2>/dev/null
    rm -rf -- "$STAGING_FOLDER"
else
    log_cmd "Removing old application from $NEW_APP"
    rm -rf -- "$NEW_APP"
fi
log_cmd 'Removing temp folder'
rm -rf -- "$SCRIPT_FOLDER"
exit 0
