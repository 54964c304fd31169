#!/usr/bin/env bash
# The built host on real files: it loads the bundle, serves the plug-in, and
# reports what goes wrong in one line with a non-zero exit.
#   end_to_end.sh ORBISPHERICON WRITE_FIXTURES
# Needs a display (the preview window opens). Runs that must end by themselves
# stop Start after the size lines, a failure the host reports:
# ORBISPHERICON_FAULT=install_handler:1.
set -u
host=$1
fixtures=$2
tmp=$(mktemp -d /tmp/orbi-host-e2e-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/config
export ORBISPHERICON_UPDATE_URLS=
unset ORBISPHERICON_PLUGIN ORBISPHERICON_FAULT
"$fixtures" "$tmp" || { echo "FAIL: could not write the fixtures"; exit 1; }

failures=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

# run NAME FAULT ARGS...: the host's output (both streams) in $out, exit in $rc.
run() {
    name=$1 fault=$2
    shift 2
    out=$(ORBISPHERICON_FAULT=$fault timeout 120 "$host" --no-update-check "$@" 2>&1)
    rc=$?
}
has() { grep -qxF -- "$1" <<<"$out" || fail "no line '$1' in:"$'\n'"$out"; }
has_part() { grep -qF -- "$1" <<<"$out" || fail "nothing with '$1' in:"$'\n'"$out"; }
exit_is() { [ "$rc" -eq "$1" ] || fail "exit $rc, not $1:"$'\n'"$out"; }
exit_fails() { [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "exit $rc, not a failure:"$'\n'"$out"; }
selectors_are() {
    local got
    got=$(grep '^PluginMain - ' <<<"$out" | sed 's/^PluginMain - filterSelector//' | tr '\n' ' ')
    [ "$got" = "$1" ] || fail "selectors '$got', not '$1'"
}
one_error_line() {
    [ "$(grep -c '^orbisphericon: ' <<<"$out")" -eq 1 ] || fail "not one error line:"$'\n'"$out"
}
sizes_are() {  # W H TILE_W TILE_H PLANES
    has "imageSize = $1 x $2"
    has "tileSize = $3 x $4"
    has "# tiles = $(( ($1 + $3 - 1) / $3 )) x $(( ($2 + $4 - 1) / $4 ))"
    has "# planes / channels = $5"
}

# Each layout and format, tiny tiles; Start stops after the sizes.
for c in "gray.png 5x3 1" "rgba.png 7x5 3" "rgb16.tif 16x16 3" "photo.jpg 5x3 3"; do
    set -- $c
    run "$1" install_handler:1 --tile "$2" "$tmp/$1"
    exit_is 1
    selectors_are "Parameters Prepare Start Finish "
    sizes_are 64 32 "${2%x*}" "${2#*x}" "$3"
    has "orbisphericon: the preview window's event handler could not be installed; the filter returned -30100 (filterBadParameters)"
    one_error_line
done

run "selection, 16-bit rectangles" install_handler:1 --tile 6x4 --select 8,4,40,20 --no-big-document "$tmp/photo.jpg"
exit_is 1
sizes_are 40 20 6 4 3

run "test panorama" install_handler:1
exit_is 1
sizes_are 4096 2048 256 256 3

# Deliveries that fail: the host's code comes back, Finish still runs.
run "cancelled" "" --tile 16x16 --cancel-at-tile 2 "$tmp/gray.png"
exit_fails
selectors_are "Parameters Prepare Start Finish "
has "orbisphericon: the filter returned -128 (userCanceledErr)"
one_error_line

run "I/O error" "" --tile 16x16 --error-at-tile 1 "$tmp/rgb16.tif"
exit_fails
has "orbisphericon: the filter returned -36 (ioErr)"

# Damage past the header shows as the rows are read: the delivery fails, and
# the host says why in one line.
head -c $(( $(stat -c %s "$tmp/tall.jpg") / 2 )) "$tmp/tall.jpg" > "$tmp/cut.jpg"
run "damaged file" "" --tile 64x64 "$tmp/cut.jpg"
exit_fails
selectors_are "Parameters Prepare Start Finish "
one_error_line
has_part "orbisphericon: $tmp/cut.jpg: "

# Bad input: one clear line, a non-zero exit, the plug-in never called.
run "missing file" "" "$tmp/missing.png"
exit_fails
one_error_line
has_part "$tmp/missing.png: No such file or directory"
selectors_are ""

run "not an image" "" "$tmp/notes.png"
exit_fails
one_error_line
has_part "not an image file"

# Past the plug-in's limit: refused before decoding, whatever the options.
for opt in --no-big-document --tile=64x64; do
    run "40000 wide, $opt" "" $opt "$tmp/wide.png"
    exit_fails
    one_error_line
    has "orbisphericon: the 40000 x 4 image is larger than 32767 pixels a side, the most the plug-in takes"
    selectors_are ""
done

run "selection outside" "" --select 60,0,10,10 "$tmp/gray.png"
exit_fails
one_error_line
has_part "selection 60,0,10,10 does not lie within the 64 x 32 image"

run "no plug-in" "" --plugin "$tmp/nowhere.plugin" "$tmp/gray.png"
exit_fails
one_error_line
has_part "plug-in not found: $tmp/nowhere.plugin"

run "not a plug-in" "" --plugin "$tmp/notes.png" "$tmp/gray.png"
exit_fails
one_error_line
has_part "cannot load the plug-in"

for bad in "--tile 0x3" "--tile 4" "--select 1,2,3" "--runs 0" "--frobnicate" "--about=yes"; do
    run "option $bad" "" $bad "$tmp/gray.png"
    exit_is 2
    one_error_line
done

run "help" "" --help
exit_is 0
has_part "usage: orbisphericon"

run "test card" "" --test-card "$tmp/card.png"
exit_is 0
# The PNG header's width and height: 4096 x 2048.
[ "$(head -c 24 "$tmp/card.png" | tail -c 8 | od -An -tx1 | tr -d ' \n')" = "0000100000000800" ] ||
    fail "the test card is not 4096 x 2048"

[ "$failures" -eq 0 ] && echo "all end-to-end checks passed"
exit $((failures > 0))
