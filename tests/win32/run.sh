#!/usr/bin/env bash
# Runs the Windows suites under Wine: tests/win32/run.sh BUILD64 [BUILD32] SIM
#   BUILD64, BUILD32  the mingw build folders (x86_64 and i686)
#   SIM               the Linux cmux-modem-sim
# A fresh Wine prefix in a temporary folder maps COM1..COM4 to simulated
# modems on pseudo-terminals (all four, or Wine would number autodetected
# /dev/ttyS* devices into them). The 32-bit build is checked statically
# (PE32, GUI, Windows DLLs only) and run only where the machine runs 32-bit
# code.
#   CMUX_WINE_PREFIX=DIR       use the prefix DIR as it is instead of a fresh
#                              one (wineboot takes minutes under emulation; a
#                              guest whose disk is thrown away after the run)
#   CMUX_WINE_ONLY_32=1        the 32-bit suites and the session with the 32-bit
#                              program only (a guest that runs 32-bit code)
#   CMUX_WAIT_SCALE=N          every wait N times as long (emulation)
set -euo pipefail
build64=$1
build32=${2:-}
sim=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)

tmp=$(mktemp -d /tmp/cmux-wine.XXXXXX)
pids=()
export WINEPREFIX=${CMUX_WINE_PREFIX:-$tmp/prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  # A stopped modem (COM4's) ends only once it runs again.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; kill -CONT "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---- both programs, statically --------------------------------------------------
check_exe() {  # file, expected magic (PE32 or PE32+), mingw triplet
  local exe=$1 magic=$2 triplet=$3 dlls
  file "$exe" | grep -q "$magic executable (GUI)" || { echo "FAIL: $exe is not a $magic GUI program"; return 1; }
  dlls=$("$triplet-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for d in $dlls; do
    case $d in
      kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|msvcrt.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|oleacc.dll) ;;
      *) echo "FAIL: $exe imports $d, which is no DLL of Windows itself"; return 1 ;;
    esac
  done
  echo "ok: $exe is $magic, GUI, imports only $(echo $dlls | tr ' ' ',')"
  # Wine gives every program the display's DPI, manifest or not; Windows
  # stretches a program as a blurred bitmap unless its manifest says it
  # draws at each monitor's DPI itself.
  grep -aq '<dpiAwareness[^>]*>PerMonitorV2' "$exe" || { echo "FAIL: $exe declares no per-monitor DPI awareness"; return 1; }
  echo "ok: $exe declares per-monitor DPI awareness"
}
# (A guest running only the 32-bit programs has no mingw tools: the build
# machine checked them.)
if [ "${CMUX_WINE_ONLY_32:-}" != 1 ]; then
  check_exe "$build64/cmux-demo.exe" "PE32+" x86_64-w64-mingw32
  if [ -n "$build32" ]; then check_exe "$build32/cmux-demo.exe" "PE32" i686-w64-mingw32; fi
fi

can_run_32=no
why_not_32=
if [ -z "$build32" ]; then
  why_not_32="no 32-bit build was given"
elif [ ! -x /usr/lib/wine/wine ]; then
  why_not_32="the 32-bit Wine (wine32:i386) is not installed"
elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  why_not_32="this kernel runs no 32-bit programs (IA-32 emulation off)"
else
  can_run_32=yes
fi

# ---- the prefix and its ports --------------------------------------------------
echo "== Wine prefix $WINEPREFIX"
[ -n "${CMUX_WINE_PREFIX:-}" ] || wineboot -i >/dev/null 2>&1
for n in 1 2 3 4; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$tmp/com$n" /f >/dev/null 2>&1
done
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
# From here one server for every run, its own output (a table of its objects
# when it is ended) kept out of the test log.
wineserver -p >"$tmp/wineserver.log" 2>&1

start_sim() {  # number, log, options...
  local n=$1 log=$2
  shift 2
  rm -f "$tmp/com$n"
  "$sim" --link "$tmp/com$n" --log "$log" "$@" >/dev/null &
  pids+=($!)
  for _ in $(seq $((100 * ${CMUX_WAIT_SCALE:-1}))); do [ -e "$tmp/com$n" ] && return 0; sleep 0.05; done
  echo "FAIL: the simulated modem for COM$n did not start"; return 1
}
start_sim 1 "$tmp/sim1.log"
start_sim 2 "$tmp/sim2.log" --baud 19200
start_sim 3 "$tmp/sim3.log" --silent
start_sim 4 "$tmp/sim4.log"
# COM4's modem stops reading while the tests keep the file com4-stop (a
# modem whose firmware stalls: the program's writes back up), and says so
# with com4-stopped.
(
  sim4=${pids[-1]} stopped=no
  while kill -0 "$sim4" 2>/dev/null; do
    if [ -e "$tmp/com4-stop" ] && [ $stopped = no ]; then
      kill -STOP "$sim4"; stopped=yes; touch "$tmp/com4-stopped"
    elif [ ! -e "$tmp/com4-stop" ] && [ $stopped = yes ]; then
      kill -CONT "$sim4"; stopped=no; rm -f "$tmp/com4-stopped"
    fi
    sleep 0.02
  done
) &
pids+=($!)

# COM99's modem goes away (it is ended, which closes the line, as a modem
# unplugged) while the tests keep the file com99-hangup, and says so with
# com99-hangup-done; it is started again once the file is gone. Not in Wine's
# map of ports, which would number it among the machine's: only the device
# link, which opens \\.\COM99.
ln -sfn "$tmp/com99" "$WINEPREFIX/dosdevices/com99"
(
  sim99=
  trap '[ -z "$sim99" ] || kill "$sim99" 2>/dev/null; exit 0' TERM
  while :; do
    if [ -z "$sim99" ]; then
      rm -f "$tmp/com99" "$tmp/com99-hangup-done"
      "$sim" --link "$tmp/com99" --log "$tmp/sim99.log" >/dev/null &
      sim99=$!
    elif [ -e "$tmp/com99-hangup" ] && [ ! -e "$tmp/com99-hangup-done" ]; then
      kill "$sim99"; wait "$sim99" 2>/dev/null || true; touch "$tmp/com99-hangup-done"
    elif [ ! -e "$tmp/com99-hangup" ] && [ -e "$tmp/com99-hangup-done" ]; then
      sim99=
    fi
    sleep 0.02
  done
) &
pids+=($!)
for _ in $(seq $((100 * ${CMUX_WAIT_SCALE:-1}))); do [ -e "$tmp/com99" ] && break; sleep 0.05; done

# A display for the window: Xvfb, offscreen.
display=:$((90 + RANDOM % 500))
# Large enough for the window at 192 dpi.
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display

run_suites() {  # build folder, label
  local dir=$1 label=$2
  echo "== $label: toolkit-free suites"
  wine "$dir/tests/win32/win_unit_tests.exe" --gtest_brief=1
  echo "== $label: driver on kernel32 and the window's logic, against COM ports on pseudo-terminals"
  CMUX_WINE_PORTS=1 CMUX_COM1_LOG="$tmp/sim1.log" CMUX_COM2_LOG="$tmp/sim2.log" CMUX_COM4_LOG="$tmp/sim4.log" \
    CMUX_COM4_STOP="$tmp/com4-stop" CMUX_COM99_HANGUP="$tmp/com99-hangup" wine "$dir/tests/win32/win_port_tests.exe"
  echo "== $label: the Win32 face in-process"
  CMUX_WINE_PORTS=1 CMUX_COM4_LOG="$tmp/sim4.log" CMUX_COM4_STOP="$tmp/com4-stop" \
    wine "$dir/tests/win32/win_face_tests.exe"
}
session_build=$build64 session_label=64-bit
if [ "${CMUX_WINE_ONLY_32:-}" = 1 ]; then
  [ "$can_run_32" = yes ] || { echo "FAIL: 32-bit only, but $why_not_32"; exit 1; }
  session_build=$build32 session_label=32-bit
  run_suites "$build32" "32-bit"
else
  run_suites "$build64" "64-bit"
  # The window at the display scalings of today's laptops: a program takes
  # the display's DPI from the registry when it starts.
  for dpi in 144 192; do
    echo "== 64-bit: the Win32 face at $dpi dpi"
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    CMUX_DISPLAY_DPI=$dpi wine "$build64/tests/win32/win_face_tests.exe" --gtest_brief=1 \
      --gtest_filter='FaceTest.TheWindowIsTheLayoutTable:FaceTest.TheLayoutFollowsTheMonitorsDpi'
  done
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  if [ "$can_run_32" = yes ]; then
    run_suites "$build32" "32-bit"
  else
    echo "== 32-bit tests SKIPPED: $why_not_32. The 32-bit cmux-demo.exe was built from the same"
    echo "   sources and checked statically above; its suites run where the machine runs 32-bit code."
  fi
fi

# ---- a bad command line ----------------------------------------------------------
# The same exit statuses as the Linux program: 1 for an unknown option or a
# missing value, 2 for a value that cannot be used.
echo "== $session_label: exit statuses of bad command lines"
for c in "1 --bogus" "1 --com1" "2 --scrollback=0" "2 --com1=" "2 --simulate"; do
  want=${c%% *}
  args=${c#* }
  status=0
  wine "$session_build/cmux-demo.exe" $args >/dev/null 2>"$tmp/usage.err" || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL: cmux-demo.exe $args exited $status, not $want: $(cat "$tmp/usage.err")"; exit 1
  fi
  echo "ok: cmux-demo.exe $args exits $status: $(tr -d '\r' <"$tmp/usage.err" | head -1)"
done

# ---- the user's language ---------------------------------------------------------
# The interface language Wine gives a program follows the locale it is
# started in; the program's own texts follow it, the window's do not.
echo "== $session_label: --help and a bad command line in Russian and in English"
for c in "ru_RU.UTF-8|Использование: cmux-demo.exe|cmux-demo: неизвестный параметр «--bogus» (см. --help)" \
         "en_US.UTF-8|Usage: cmux-demo.exe|cmux-demo: unknown option '--bogus' (see --help)"; do
  IFS='|' read -r locale usage mistake <<<"$c"
  LC_ALL=$locale LANG=$locale wine "$session_build/cmux-demo.exe" --help >"$tmp/help.out" 2>/dev/null
  if ! tr -d '\r' <"$tmp/help.out" | head -1 | grep -qF "$usage"; then
    echo "FAIL: under $locale cmux-demo.exe --help begins: $(head -1 "$tmp/help.out")"; exit 1
  fi
  status=0
  LC_ALL=$locale LANG=$locale wine "$session_build/cmux-demo.exe" --bogus >/dev/null 2>"$tmp/usage.err" || status=$?
  if [ "$status" != 1 ] || ! tr -d '\r' <"$tmp/usage.err" | grep -qxF "$mistake"; then
    echo "FAIL: under $locale cmux-demo.exe --bogus exited $status: $(cat "$tmp/usage.err")"; exit 1
  fi
  echo "ok: under $locale: $(tr -d '\r' <"$tmp/help.out" | head -1); $(tr -d '\r' <"$tmp/usage.err")"
done

# ---- one whole operator session --------------------------------------------------
# The program captures and traces the line (paths as Windows names them), the
# simulated modem captures its side; both captures must hold the same frames.
echo "== $session_label: cmux-demo.exe under Wine, one operator session against the simulated modem on COM1,"
echo "   with --capture and --trace on both sides"
kill "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
start_sim 1 "$tmp/session.log" --capture "$tmp/modem.pcap"
wine "$session_build/tests/win32/cmux_session.exe" "$session_build/cmux-demo.exe" \
  --capture "$(winepath -w "$tmp/program.pcap")" --trace "$(winepath -w "$tmp/program.trace")"
python3 "$here/tests/win32/check_session_log.py" "$tmp/session.log"
# The modem's capture is complete once it has ended.
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
python3 "$here/tests/win32/check_session_capture.py" "$tmp/program.pcap" "$tmp/modem.pcap" "$tmp/program.trace"
# ---- a USB modem's port number ----------------------------------------------------
# Only COM7 is mapped, as Windows numbers a USB modem: the window's COM1 is to
# stand for it. Wine numbers every serial device of the machine into a COM
# name as well, so that part runs with a /dev of its own that has none.
echo "== $session_label: only COM7 mapped (a USB modem's number): the window's COM1 stands for it"
wineserver -k 2>/dev/null || true
cat >"$tmp/only-com7.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM1"=-
"COM2"=-
"COM3"=-
"COM4"=-
"COM7"="$tmp/com7"
REG
cat >"$tmp/without-serial-devices.sh" <<'SH'
# Runs its arguments in this mount namespace with a /dev that has no serial
# device: a tmpfs with the few nodes a program needs bound from the real one.
set -e
real=$(mktemp -d /tmp/cmux-dev.XXXXXX)
mount --rbind /dev "$real"
mount -t tmpfs -o mode=755 cmux-dev /dev
for n in null zero full random urandom tty ptmx; do
  [ -e "$real/$n" ] || continue
  touch "/dev/$n"
  mount --bind "$real/$n" "/dev/$n"
done
for d in pts shm; do
  [ -d "$real/$d" ] || continue
  mkdir "/dev/$d"
  mount --bind "$real/$d" "/dev/$d"
done
ln -s /proc/self/fd /dev/fd
"$@"
SH
# The steps, in one namespace and with one server, so that Wine's devices
# are made once, from the prefix as it is now.
cat >"$tmp/only-com7.sh" <<'SH'
set -euo pipefail
wine regedit /S "$(winepath -w "$tmp/only-com7.reg")"
wineserver -w
# Wine keeps the links of ports taken out of its map (COM2 would still reach
# the modem on $tmp/com2).
rm -f "$WINEPREFIX"/dosdevices/com[1-4] "$WINEPREFIX"/dosdevices/com99
wineserver -p
wine "$build/cmux-demo.exe" --list-ports | tr -d '\r' | tee "$tmp/ports.txt"
grep -q "^  COM1  COM7: " "$tmp/ports.txt" || { echo "FAIL: --list-ports does not put COM7 on COM1"; exit 1; }
CMUX_WINE_ONLY_COM7=1 wine "$build/tests/win32/win_face_tests.exe" --gtest_brief=1 \
  --gtest_filter='FaceTest.OnlyCom7MappedTheWindowsCom1StandsForIt'
wine "$build/tests/win32/cmux_session.exe" "$build/cmux-demo.exe"
wineserver -k
SH
# The modem from here: no pseudo-terminal can be made under that /dev.
start_sim 7 "$tmp/com7.log"
tmp=$tmp sim=$sim build=$session_build unshare -m bash "$tmp/without-serial-devices.sh" bash "$tmp/only-com7.sh"
python3 "$here/tests/win32/check_session_log.py" "$tmp/com7.log"
echo "== Windows tests passed"
