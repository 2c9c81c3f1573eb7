#!/bin/sh
# Builds the Debian package from a finished build, checks its file list and
# dependencies, installs it with apt, runs the installed battsim-cli on the
# installed sample catalogue from a fresh folder, and removes the package.
# Usage: test-deb.sh BUILD_DIR
# Exit 77 (skipped) when not root or when a battsim package is installed
# already (the test would replace it).
set -u
BUILD=$(cd "$1" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' battsim 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: a battsim package is installed already; this test would replace it"
    exit 77
fi

for program in cpack dpkg-deb dpkg-shlibdeps apt-get appstreamcli desktop-file-validate; do
    command -v "$program" >/dev/null \
        || { echo "SKIP: $program is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done

WORK=$(mktemp -d /tmp/battsim-deb.XXXXXX)
installed=no
finish() {
    status=$?
    if [ "$installed" = yes ]; then
        apt-get remove -y -qq battsim >"$WORK/remove.log" 2>&1 || { cat "$WORK/remove.log"; status=1; }
        [ -e /usr/bin/battsim-cli ] && { echo "FAIL: battsim-cli is still there after the removal"; status=1; }
    fi
    rm -rf "$WORK"
    exit $status
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 \
    || { cat "$WORK/cpack.log"; fail "cpack did not build the package"; }
set -- "$WORK"/out/battsim_*.deb
[ -f "$1" ] || fail "no battsim_*.deb in $WORK/out"
deb=$1
echo "built $(basename "$deb"), $(du -k "$deb" | cut -f1) kB"

# The file list: programs, help file, sample catalogue, desktop entry, icons,
# metainfo and man pages in their standard places.
dpkg -c "$deb" | awk '{print $6}' >"$WORK/files"
for path in \
    ./usr/bin/battsim ./usr/bin/battsim-cli ./usr/bin/battsim-scramble ./usr/bin/battsim-stepper \
    ./usr/share/battsim/battsim.html \
    ./usr/share/battsim/models/models.md ./usr/share/battsim/models/LIPO850.CIR \
    ./usr/share/battsim/models/LIPO850P.CIR ./usr/share/battsim/models/NIMH650D.CIR \
    ./usr/share/battsim/models/NIMH650DP.CIR \
    ./usr/share/applications/com.vantellaris.battsim.desktop \
    ./usr/share/icons/hicolor/scalable/apps/com.vantellaris.battsim.svg \
    ./usr/share/icons/hicolor/48x48/apps/com.vantellaris.battsim.png \
    ./usr/share/icons/hicolor/128x128/apps/com.vantellaris.battsim.png \
    ./usr/share/metainfo/com.vantellaris.battsim.metainfo.xml \
    ./usr/share/man/man1/battsim.1 ./usr/share/man/man1/battsim-cli.1; do
    grep -qx "$path" "$WORK/files" || fail "$path is not in the package"
done
# Nothing of the build tree or the tests.
if grep -Eq "gtest|/tests?/|test_|\.a$|/include/" "$WORK/files"; then
    fail "the package holds build or test files: $(grep -E "gtest|/tests?/|test_|\.a$|/include/" "$WORK/files")"
fi

# The dependencies: the simulator (also as the library the stepper runs),
# the sandbox, Qt 6 and QCustomPlot.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for package in ngspice libngspice0 bubblewrap qt6-qpa-plugins libqt6widgets6 libqt6svg6 libqt6printsupport6 libqcustomplot2.1-qt6; do
    echo ", $depends," | grep -Eq "[ ,]$package( \([^)]*\))?," || fail "the package does not depend on $package"
done
dpkg-deb --info "$deb" | grep -q "Package: battsim" || fail "dpkg-deb --info names no package battsim"

# The metainfo and the desktop entry as installed pass their validators.
dpkg-deb -x "$deb" "$WORK/tree"
appstreamcli validate --no-net "$WORK/tree/usr/share/metainfo/com.vantellaris.battsim.metainfo.xml" \
    || fail "appstreamcli validate refused the metainfo"
desktop-file-validate "$WORK/tree/usr/share/applications/com.vantellaris.battsim.desktop" \
    || fail "desktop-file-validate refused the desktop entry"
grep -qx "Exec=battsim" "$WORK/tree/usr/share/applications/com.vantellaris.battsim.desktop" \
    || fail "the desktop entry does not start battsim"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$WORK/install.log" 2>&1 \
    || { cat "$WORK/install.log"; fail "apt-get install refused the package"; }
installed=yes

# The installed battsim-cli on the installed sample catalogue, from a fresh
# folder the way a user starts: the catalogue copied there.
mkdir "$WORK/fresh"
cd "$WORK/fresh" || fail "no fresh folder"
[ "$(/usr/bin/battsim-cli models --catalog /usr/share/battsim/models/models.md | wc -l)" -eq 2 ] \
    || fail "the installed catalogue does not list its two models"
cp /usr/share/battsim/models/* .
/usr/bin/battsim-cli study --catalog models.md --model 0 --kind constant-current --values 1.7,0.85 \
    --hours 1.5 --step 10 --out study 2>"$WORK/study.log" || { cat "$WORK/study.log"; fail "the installed battsim-cli failed"; }
cat study/summary.csv
[ "$(grep -c ',cutoff$' study/summary.csv)" -eq 2 ] || fail "the two runs did not end at the cut-off"
[ -s study/plot.svg ] || fail "no plot"
if command -v man >/dev/null; then
    man -w battsim-cli >/dev/null 2>&1 || fail "man does not find battsim-cli(1)"
fi
echo "PASS"
