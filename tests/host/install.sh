#!/usr/bin/env bash
# cmake --install into a fresh prefix: the host, the bundle where it finds it,
# the GIMP plug-in in a folder of its own name under GIMP's plug-in folder,
# and a desktop entry that desktop-file-validate accepts and whose Exec line
# opens an image with the installed host.
#   install.sh BUILD_DIR GIMP_PLUGIN_DIR (empty: no GIMP plug-in built)
# Into a staging root, so that a plug-in folder given as an absolute path
# (GIMP's system folder) stays inside it too.
set -u
build=$1
gimp_dir=$2
tmp=$(mktemp -d /tmp/orbi-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=/opt/orbisphericon-test
DESTDIR=$tmp/root cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
p=$tmp/root$prefix
for f in bin/orbisphericon lib/orbisphericon/Orbisphericon.plugin/Linux/Orbisphericon.so \
         lib/orbisphericon/Orbisphericon.plugin/Info.txt share/applications/orbisphericon.desktop \
         share/icons/hicolor/scalable/apps/orbisphericon.svg; do
    [ -e "$p/$f" ] || fail "not installed: $f"
done
if [ -n "$gimp_dir" ]; then
    case $gimp_dir in
        /*) program=$tmp/root$gimp_dir/orbisphericon-gimp/orbisphericon-gimp ;;
        *) program=$p/$gimp_dir/orbisphericon-gimp/orbisphericon-gimp ;;
    esac
    [ -x "$program" ] || fail "not installed: $gimp_dir/orbisphericon-gimp/orbisphericon-gimp"
fi

entry=$p/share/applications/orbisphericon.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
# The types the host reads, and only those.
mime=$(sed -n 's/^MimeType=//p' "$entry")
[ "$mime" = "image/jpeg;image/png;image/tiff;image/webp;image/x-exr;image/vnd.radiance;" ] || fail "MimeType=$mime"

# The Exec line as a file manager runs it, on a panorama: the installed host
# finds the installed bundle and serves the image (Start is stopped after the
# size lines, which the host reports as a failure).
"$p/bin/orbisphericon" --test-card "$tmp/pano.png" || fail "no test card"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
cmd=${exec_line//%f/$tmp/pano.png}
out=$(cd "$tmp" && PATH=$p/bin:$PATH XDG_CONFIG_HOME=$tmp/config ORBISPHERICON_UPDATE_URLS= \
      ORBISPHERICON_FAULT=install_handler:1 timeout 120 $cmd 2>&1)
grep -qx "found Bundle!" <<<"$out" || fail "'$cmd' did not load the installed bundle: $out"
grep -qx "imageSize = 4096 x 2048" <<<"$out" || fail "'$cmd' did not open the panorama: $out"

[ "$failures" -eq 0 ] && echo "install checks passed"
exit $((failures > 0))
