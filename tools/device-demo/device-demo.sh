#!/usr/bin/env bash
# The device services' road (what `make device-demo` runs): in a fresh device root, xpclaunch
# serves gantreyd; `devicectl alert` puts an alert up and waits, `devicectl alerts` lists it and
# `devicectl answer 1 alternate` answers it, so the first prints "response 1"; after
# `devicectl unlock`, `devicectl watch` has printed "lock_status 0" and "first_unlock".
#
# usage: device-demo.sh [<folder of xpclaunch, gantreyd and devicectl>]   (default build/release/bin)
# The root is removed at the end unless KEEP_DEVICE_ROOT is set. Each wait gives up after 60 s.
set -euo pipefail

bin=$(realpath "${1:-build/release/bin}")
for program in xpclaunch gantreyd devicectl; do
    [[ -x "$bin/$program" ]] || { echo "device-demo: no $bin/$program" >&2; exit 1; }
done

DEVICE_ROOT=$(mktemp -d)
export DEVICE_ROOT
unset DEVICE_CLOCK # the real clock: no test owns this root's time

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [[ -z "${KEEP_DEVICE_ROOT:-}" ]]; then
        rm -rf "$DEVICE_ROOT"
    else
        echo "device-demo: the device root stays at $DEVICE_ROOT"
    fi
}
trap cleanup EXIT

# Waits until the command succeeds; fails the demo after 60 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 1200); do
        if "$@"; then
            return 0
        fi
        sleep 0.05
    done
    echo "device-demo: gave up waiting for $what" >&2
    [[ -f "$DEVICE_ROOT/var/log/xpclaunch.log" ]] && cat "$DEVICE_ROOT/var/log/xpclaunch.log" >&2
    exit 1
}

has_line() { grep -q -x -F -- "$2" "$1" 2>/dev/null; }
step() { echo "\$ $*"; }

# gantreyd as xpclaunch serves it, and devicectl as a control client.
mkdir -p "$DEVICE_ROOT/etc/xpc/services" "$DEVICE_ROOT/var/log" "$DEVICE_ROOT/var/tmp"
chmod 755 "$DEVICE_ROOT/etc/xpc/services"
cat > "$DEVICE_ROOT/etc/xpc/services/gantreyd.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>name</key><string>gantreyd</string>
<key>program</key><string>$bin/gantreyd</string>
<key>services</key><array><string>com.corvane.gantreyd</string></array>
<key>socketMode</key><string>0666</string>
</dict></plist>
PLIST
cat > "$DEVICE_ROOT/etc/xpc/entitlements.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>$bin/devicectl</key><dict><key>com.corvane.gantreyd.control</key><true/></dict>
</dict></plist>
PLIST
chmod 644 "$DEVICE_ROOT/etc/xpc/services/gantreyd.plist" "$DEVICE_ROOT/etc/xpc/entitlements.plist"

step xpclaunch
"$bin/xpclaunch" 2> "$DEVICE_ROOT/var/log/xpclaunch.log" &
pids+=($!)
wait_for "xpclaunch" grep -q ready "$DEVICE_ROOT/var/log/xpclaunch.log"

watch="$DEVICE_ROOT/var/tmp/watch.out"
step devicectl watch
"$bin/devicectl" watch > "$watch" &
pids+=($!)
wait_for "devicectl watch" has_line "$watch" watching

alert="$DEVICE_ROOT/var/tmp/alert.out"
step devicectl alert --header H --default OK --alternate No
"$bin/devicectl" alert --header H --default OK --alternate No > "$alert" &
alert_pid=$!
pids+=("$alert_pid")

listed() { "$bin/devicectl" alerts | grep -q -F 'header "H"'; }
wait_for "the alert to be listed" listed
step devicectl alerts
"$bin/devicectl" alerts

step devicectl answer 1 alternate
"$bin/devicectl" answer 1 alternate
wait "$alert_pid"
cat "$alert"
has_line "$alert" "response 1" || { echo "device-demo: the alert did not print \"response 1\"" >&2; exit 1; }

step devicectl unlock
"$bin/devicectl" unlock
wait_for "lock_status 0" has_line "$watch" "lock_status 0"
wait_for "first_unlock" has_line "$watch" "first_unlock"
echo "devicectl watch printed:"
cat "$watch"
echo "device-demo: done"
