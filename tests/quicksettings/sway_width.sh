#!/usr/bin/env bash
# Under a headless sway (see with-sway): the open panel's width is one and
# the same in every shipped language and with any title and artist a player
# reports (the toggles' and buttons' labels whole: see the in-process
# qs_sway_tests). Measured as the layer surface's size the panel asks for (the last
# set_size of the client's protocol log).
#   sway_width.sh BUILD_DIR SOURCE_DIR OUTDIR
set -euo pipefail
build=$1 src=$2 out=$3
. "$src/tests/quicksettings/sway_stubs.sh"
# A player that plays what player.artist and player.title hold.
cat >"$stubs/playerctl.sh" <<'SH'
case "$*" in
  status) [ -f "$dir/player.title" ] && echo Playing ;;
  "metadata artist") cat "$dir/player.artist" ;;
  "metadata title") cat "$dir/player.title" ;;
  "metadata mpris:length") echo 10000000 ;;
  position) echo 2.500000 ;;
esac
SH
qsdir="$build/share/pellum/QuickSettings"
# The width of the first case; every other must match it. It holds the
# longest toggle and button label of every shipped language.
want=""

fail() { echo "sway_width: $*" >&2; exit 1; }
# Opens the panel in language $1 and prints its width once the card shows
# the player (or, without one, once the opening has settled).
width() {
  local log="$out/width-$1.log" qs n
  (cd "$qsdir" && LANG="$1.UTF-8" LANGUAGE= WAYLAND_DEBUG=client exec "$build/bin/pellum-qs") >"$log.out" 2>"$log" &
  qs=$!
  for _ in $(seq 1 100); do grep -q "^Updated theme" "$log.out" && break; sleep 0.05; done
  sleep 0.3
  : >"$stubs/calls.log"
  kill -USR1 "$qs"
  # Three polls: the texts have been shown and the window has followed.
  for _ in $(seq 1 100); do
    n=$(grep -c "^playerctl	status" "$stubs/calls.log" || true)
    [ "$n" -ge 3 ] && break
    sleep 0.05
  done
  sleep 0.3
  kill "$qs"; wait "$qs" 2>/dev/null || true
  grep -o "set_size([0-9]*," "$log" | tail -n1 | tr -dc 0-9
}

long=$(printf 'Symphony No. 9 in D minor, Op. 125 %.0s' $(seq 1 9) | cut -c1-300)
failed=0
report=""
check() {  # LANGUAGE CASE
  local w
  w=$(width "$1")
  report+="$1 $2: $w px; "
  [ -n "$want" ] || want=$w
  [ "$w" -ge 360 ] || { echo "sway_width: $1 $2 gives $w px, narrower than 360" >&2; failed=1; }
  [ "$w" = "$want" ] || { echo "sway_width: $1 $2 gives $w px, not $want" >&2; failed=1; }
}

rm -f "$stubs/player.title" "$stubs/player.artist"
for f in "$qsdir"/locales/*.json; do
  lang=$(basename "$f" .json)
  check "$lang" "no player"
done
check C "no player"
printf 'Nina\n' >"$stubs/player.artist"
printf 'Ode\n' >"$stubs/player.title"
check C "short title"
printf '%s\n' "$long" >"$stubs/player.artist"
printf '%s\n' "$long" >"$stubs/player.title"
check C "300-character title and artist"
check de_DE "300-character title and artist"
echo "sway_width: $report"
[ "$failed" -eq 0 ] || fail "the panel's width depends on its texts"
echo "sway_width: every case $want px"
