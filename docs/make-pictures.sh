#!/bin/sh
# Takes the pictures of the preferences page in docs/, each cut to the page's window:
#   page-disabled.png   the page as it opens, with the receiver disabled
#   page-learning.png   "Enabled" clicked (the port opens) and the "Play" learn button pressed
#   buttons-page.png    the Buttons page with three bindings, after the remote's Volume up arrived
#   receiver-page.png   the Receiver page with the receiver open on COM1, after Find the receiver
# The page is the real one: tools/kavu-host loads foo_kavu.dll and opens it (--prefs) as players from
# 1.0 on do, through the page interface v3 (instantiate), and the clicks go to it as kavu-host commands. COM1 is a simulated receiver (tools/kavu-receiver-sim) and COM2 ...
# COM10 are taken, so no serial device of the machine is ever opened.
#
# Installs what it needs (Xvfb, xauth, xwd, ImageMagick) when missing, builds what it runs when needed,
# and runs under Xvfb with Wine's normal graphics driver, in a Wine prefix of its own
# (BUILD/wineprefix-pictures), not the test prefix with its null driver.
#   docs/make-pictures.sh               builds in build/
#   KAVU_BUILD=DIR docs/make-pictures.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVU_BUILD:-$root/build}
docs="$root/docs"
host="$build/component/kavu-host.exe"
title="kavu-host (32-bit): Preferences - kavu"
buttons_title="kavu-host (32-bit): Preferences - Buttons"
receiver_title="kavu-host (32-bit): Preferences - Receiver"
devnode="$build/component/kavu-devnode.exe"

# Under Xvfb: both pictures from one run of kavu-host.
if [ "${1:-}" = "--under-x" ]; then
  work=$(mktemp -d)
  sim_pid=""
  host_pid=""
  finish() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    # The prefix's server goes before the X server does.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
  }
  trap finish EXIT

  python3 "$root/tools/kavu-receiver-sim" --link "$WINEPREFIX/receiver-com1" --ok --control 0 >"$work/sim.out" 2>&1 &
  sim_pid=$!
  tries=0
  until [ -e "$WINEPREFIX/receiver-com1" ]; do
    tries=$((tries + 1))
    [ $tries -gt 100 ] && { echo "pictures: the simulator did not start" >&2; cat "$work/sim.out" >&2; exit 1; }
    sleep 0.1
  done

  mkfifo "$work/in"
  : >"$work/host.out"
  wine "$host" --prefs --config "$work/kavu-host.cfg" <"$work/in" >"$work/host.out" 2>&1 &
  host_pid=$!
  exec 3>"$work/in"

  # Waits for a line of kavu-host's output.
  await() {
    tries=0
    until tr -d '\r' <"$work/host.out" | grep -qx "$1"; do
      tries=$((tries + 1))
      if [ $tries -gt 300 ] || ! kill -0 "$host_pid" 2>/dev/null; then
        echo "pictures: kavu-host did not say \"$1\"" >&2
        cat "$work/host.out" >&2
        exit 1
      fi
      sleep 0.1
    done
  }
  # The page's window once it has been painted. A picture whose pixels are those of the one in docs/
  # leaves that file as it is: a new PNG of the same picture differs in its bytes (time stamps).
  shoot() {
    sleep 1
    xwd -name "${2:-$title}" -silent | /usr/bin/convert xwd:- "png:$work/new.png"
    size=$(/usr/bin/identify -format '%wx%h' "$work/new.png")
    if [ -f "$1" ] && /usr/bin/compare -metric AE "$1" "$work/new.png" null: 2>/dev/null; then
      echo "pictures: $1 ($size) is unchanged"
    else
      mv "$work/new.png" "$1"
      echo "pictures: $1 ($size) written"
    fi
  }

  await "kavu-host: the pages answer the page interface v3: they are opened with instantiate"
  await "kavu-host: preferences open"
  shoot "$docs/page-disabled.png"
  echo "click enabled" >&3
  await "kavu-host: clicked enabled"
  echo "click learn.play" >&3
  await "kavu-host: clicked learn.play"
  shoot "$docs/page-learning.png"
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || true
  host_pid=""
  grep -q "COM1 opened successfully" "$work/host.out" || {
    echo "pictures: the port did not open:" >&2; cat "$work/host.out" >&2; exit 1; }

  # The Buttons page: three bindings stored with --bind, the receiver enabled, then a press of the
  # remote's Volume up, which the page shows as it arrives.
  : >"$work/host.out"
  wine "$host" --prefs --buttons --config "$work/kavu-host.cfg" --set enabled=1 \
    --bind 20DF02FD=menu.play-or-pause --bind 20DF09F6=menu.volume-up,repeats --bind 20DF0AF5=menu.volume-down,repeats \
    <"$work/in" >"$work/host.out" 2>&1 &
  host_pid=$!
  exec 3>"$work/in"
  await "kavu-host: preferences open"
  await "foo_kavu: OK received"
  control=$(sed -n 's/^control 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sim.out" | head -n 1)
  python3 -c 'import socket, sys; s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.sendall(b"press volume-up\n"); s.recv(100)' "$control"
  await "foo_kavu: Playback / Volume up command received"
  shoot "$docs/buttons-page.png" "$buttons_title"
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || true
  host_pid=""

  # The Receiver page: device records of a USB adapter on COM1 (the simulated receiver) and of a
  # built-in port on COM4 (taken), the receiver enabled, then Find the receiver.
  wine "$devnode" add 'USB\VID_1A86&PID_7523\5&2A3B4C5D&0&2' --port COM1 --name 'USB-SERIAL CH340 (COM1)' \
    --hardware-id 'USB\VID_1A86&PID_7523&REV_0264' --replace >/dev/null
  wine "$devnode" add 'ACPI\PNP0501\1' --port COM4 --name 'Communications Port (COM4)' --hardware-id '*PNP0501' \
    --replace >/dev/null
  : >"$work/host.out"
  wine "$host" --prefs --config "$work/kavu-host.cfg" --set enabled=1 <"$work/in" >"$work/host.out" 2>&1 &
  host_pid=$!
  exec 3>"$work/in"
  await "kavu-host: preferences open"
  await "foo_kavu: OK received"
  echo "prefs receiver" >&3
  await "kavu-host: page Receiver open"
  sleep 1
  echo "click receiver.find" >&3
  await "kavu-host: clicked receiver.find"
  # The search watches each port for a second.
  sleep 2
  shoot "$docs/receiver-page.png" "$receiver_title"
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || true
  host_pid=""
  wine "$devnode" remove 'USB\VID_1A86&PID_7523\5&2A3B4C5D&0&2' >/dev/null || true
  wine "$devnode" remove 'ACPI\PNP0501\1' >/dev/null || true
  exit 0
fi

"$root/scripts/setup" --with-x

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "pictures: configuring in $build"
  mkdir -p "$build"
  cmake -S "$root" -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
echo "pictures: building foo_kavu.dll and kavu-host in $build"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target foo_kavu kavu-host kavu-devnode ptyshim \
  >"$build/pictures-build.log" 2>&1 || { grep -E 'error|Error' "$build/pictures-build.log" | head -20 >&2; exit 1; }

export KAVU_BUILD="$build"
export WINEPREFIX="$build/wineprefix-pictures"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Gives the simulator's pseudo-terminal the modem lines of a serial port (see tests/ptyshim).
export LD_PRELOAD="$build/ptyshim/\$LIB/kavu-ptyshim.so"
if [ ! -f "$WINEPREFIX/.kavu-pictures-ready" ]; then
  echo "pictures: creating the Wine prefix $WINEPREFIX (normal graphics driver)"
  mkdir -p "$WINEPREFIX/port-in-use"
  wineboot -i >/dev/null 2>&1
  # COM1 is the simulator's link; COM2 ... COM10 open as ports in use do, so Wine gives the machine's
  # own serial devices none of the names the page offers.
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$WINEPREFIX/receiver-com1" /f >/dev/null 2>&1
  n=2
  while [ $n -le 10 ]; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$WINEPREFIX/port-in-use" /f >/dev/null 2>&1
    n=$((n + 1))
  done
  wineserver -k 2>/dev/null || true
  wineserver -w
  touch "$WINEPREFIX/.kavu-pictures-ready"
fi

xvfb-run -a -s "-screen 0 1024x768x24" "$0" --under-x
