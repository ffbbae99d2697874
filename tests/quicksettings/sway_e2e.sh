#!/usr/bin/env bash
# Under a headless sway (see with-sway): pellum-qs starts hidden, SIGUSR1
# shows it as a layer surface in the bottom-right corner, SIGUSR1 again
# hides it. Judged from grim screenshots only, as a user would see it.
#   sway_e2e.sh BUILD_DIR SOURCE_DIR OUTDIR
set -euo pipefail
build=$1 src=$2 out=$3
. "$src/tests/quicksettings/sway_stubs.sh"

fail() { echo "sway_e2e: $*" >&2; exit 1; }
shot() { grim "$1"; }
# Differing pixels of two screenshots within WxH+X+Y.
differ() {
  compare -metric AE -crop "$3" "$1" "$2" null: 2>&1 | awk '{print int($1)}'
}
# Polls until a screenshot region differs (or not) from the empty screen.
wait_region() {
  local want=$1 region=$2 name=$3 n
  for _ in $(seq 1 100); do
    shot "$out/$name"
    n=$(differ "$out/empty.png" "$out/$name" "$region")
    if [ "$want" = changed ] && [ "$n" -gt 1000 ]; then return 0; fi
    if [ "$want" = same ] && [ "$n" -eq 0 ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Without its window description the panel does not start.
rc=0
(cd "$stubs" && exec "$build/bin/pellum-qs") >"$out/nodata.log" 2>&1 || rc=$?
[ "$rc" -eq 1 ] && grep -q "app.glade" "$out/nodata.log" || fail "a start without ui/app.glade gave status $rc: $(cat "$out/nodata.log")"

shot "$out/empty.png"
# Command-line arguments are not the panel's: they change nothing.
(cd "$build/share/pellum/QuickSettings" && exec "$build/bin/pellum-qs" --display=:99 --help) >"$out/qs.log" 2>&1 &
qs=$!
trap 'kill "$qs" 2>/dev/null; wait "$qs" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q "^Updated theme" "$out/qs.log" && break; sleep 0.05; done
grep -q "^Updated theme" "$out/qs.log" || fail "the panel did not start: $(cat "$out/qs.log")"
grep -q "Falling back" "$out/qs.log" && fail "no layer shell: $(cat "$out/qs.log")"
# Started, and nothing shows.
sleep 0.5
shot "$out/start.png"
[ "$(differ "$out/empty.png" "$out/start.png" 1280x800+0+0)" -eq 0 ] || fail "something shows before the first signal"

kill -USR1 "$qs"
wait_region changed 200x200+1080+600 qs-open.png || fail "SIGUSR1 did not show the panel in the bottom-right corner"
# Let the opening transition finish, then judge the whole picture.
sleep 0.5
shot "$out/qs-open.png"
[ "$(differ "$out/empty.png" "$out/qs-open.png" 700x400+0+0)" -eq 0 ] || fail "the panel is not anchored bottom-right"
[ "$(differ "$out/empty.png" "$out/qs-open.png" 200x200+1080+600)" -gt 20000 ] || fail "the open panel barely shows"

kill -USR1 "$qs"
wait_region same 1280x800+0+0 closed.png || fail "SIGUSR1 again did not hide the panel"
kill -0 "$qs" || fail "the panel ended"
echo "sway_e2e: hidden at start, shown bottom-right on SIGUSR1 ($out/qs-open.png), hidden again"
