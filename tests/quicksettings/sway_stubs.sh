# Sourced by the scripts that run the panel under with-sway, with $src and
# $out set: makes $stubs, a folder of logging stand-ins for every command the
# panel runs (tests/stubs/stub), with a quiet system's answers, first on PATH.
stubs=$(mktemp -d "$out/stubs.XXXXXX")
for c in nmcli rfkill light wpctl pactl playerctl systemctl killall kdeconnect-settings easyeffects; do
  ln -s "$src/tests/stubs/stub" "$stubs/$c"
done
printf 'enabled\n' >"$stubs/nmcli.out"
printf '45.00\n' >"$stubs/light.out"
printf 'Volume: 0.60\n' >"$stubs/wpctl.out"
export PELLUM_STUB_DIR="$stubs" PATH="$stubs:$PATH" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
