#!/usr/bin/env bash
#   metadata.sh SOURCE_DIR METAINFO MAN_PAGE HOST VERSION [GIMP_METAINFO]
set -u
src=$1 metainfo=$2 man=$3 host=$4 version=$5 gimp_metainfo=${6:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Offline: the screenshot's address is the maker's site, not fetched here.
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
for type in image/jpeg image/png image/tiff image/webp image/x-exr image/vnd.radiance; do
    grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "metainfo provides no $type"
done
for m in "$metainfo" $gimp_metainfo; do
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$m" || fail "$m has no release $version"
done
# The GIMP plug-in's: an add-on of GIMP's own AppStream id.
if [ -n "$gimp_metainfo" ]; then
    out=$(appstreamcli validate --no-net "$gimp_metainfo" 2>&1) || fail "appstreamcli validate: $out"
    grep -q "<extends>org.gimp.GIMP</extends>" "$gimp_metainfo" || fail "$gimp_metainfo extends no org.gimp.GIMP"
fi

# The screenshot as committed: a PNG of the size the metainfo gives.
shot=$src/packaging/screenshot-preview.png
read -r w h < <(od -An -tu1 -j16 -N8 "$shot" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
grep -q "<image type=\"source\" width=\"$w\" height=\"$h\">" "$metainfo" ||
    fail "the screenshot is ${w}x$h, the metainfo says otherwise"

# Every option --help lists is in the manual page (help2man read them all).
[ -s "$man" ] || fail "no manual page $man"
for option in $("$host" --help | grep -o '^  --[a-z-]*' | sort -u); do
    grep -q -- "${option//-/\\\\-}" "$man" || fail "the manual page lacks $option"
done
grep -q '^\.TH ORBISPHERICON "1"' "$man" || fail "the manual page has no .TH line"

# The package's version is the project's.
top=$(sed -n '1s/^orbisphericon (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "${top%-*}" = "$version" ] || fail "debian/changelog is at $top, the project at $version"

[ "$failures" -eq 0 ] && echo "package metadata checks passed"
exit $((failures > 0))
