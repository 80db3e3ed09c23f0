#!/usr/bin/env bash
# The Debian package: built with CPack from this build folder, unpacked with
# dpkg-deb, and its programs run from where the package puts them, on a
# throw-away data folder.
# usage: package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed, so no package can be built"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack did not build the package"
fi
arch=$(dpkg --print-architecture)
deb=$work/out/qiv_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

# The fields a maintainer expects, the dependencies found by the library scan.
for field in Package Version Architecture Maintainer Section Priority Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
for lib in libqt6core6 libqt6widgets6 libsqlite3-0 libcurl4; do
  dpkg-deb -f "$deb" Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib"
done

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for f in bin/qiv bin/qivctl bin/postmail \
  share/applications/qiv.desktop \
  share/icons/hicolor/scalable/apps/qiv.svg \
  share/icons/hicolor/48x48/apps/qiv.png share/icons/hicolor/256x256/apps/qiv.png \
  share/man/man1/qiv.1.gz share/man/man1/qivctl.1.gz share/man/man1/postmail.1.gz \
  share/man/man5/qiv-config.5.gz \
  lib/systemd/user/qiv-import.service lib/systemd/user/qiv-import.timer \
  lib/systemd/user/qiv-monthly.service lib/systemd/user/qiv-monthly.timer \
  share/doc/qiv/copyright share/doc/qiv/changelog.gz share/doc/qiv/README.md \
  share/doc/qiv/examples/default.ini share/doc/qiv/examples/qiv.env; do
  [ -f "$usr/$f" ] || fail "the package lacks /usr/$f"
done
# Nothing of the tests goes in.
if dpkg-deb -c "$deb" | grep -Ei 'tst_|test|bench|\.a$'; then fail "test files in the package"; fi

# The unpacked programs, on folders of their own; the user's stay untouched.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"
for program in qiv qivctl postmail; do
  out=$("$usr/bin/$program" --version) || fail "$program --version failed"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done
ctl() { "$usr/bin/qivctl" --data-dir "$work/data" --config-dir "$work/config" "$@"; }
ctl init 2>"$work/init.err" || { cat "$work/init.err" >&2; fail "qivctl init failed"; }
[ -s "$work/data/qiv.db" ] || fail "qivctl init made no database in --data-dir"
[ -s "$work/config/settings.ini" ] || fail "qivctl init wrote no settings in --config-dir"
report=$(ctl report) || fail "qivctl report failed"
grep -q "网络中心上网计费系统" <<<"$report" || fail "the report lacks the example title: $report"
[ ! -e "$HOME/data" ] && [ ! -e "$HOME/config" ] || fail "the default folders were used"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$usr/share/applications/qiv.desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate is not installed: the desktop entry is not checked"
fi
# The units as systemd reads them, pointed at the unpacked programs and pages.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in "$usr"/lib/systemd/user/*; do
    sed "s|/usr/bin/|$usr/bin/|g" "$unit" >"$work/units/$(basename "$unit")"
  done
  verdict=$(cd "$work/units" && MANPATH=$usr/share/man systemd-analyze verify ./*.service ./*.timer 2>&1) ||
    fail "systemd-analyze verify: $verdict"
  [ -z "$verdict" ] || fail "systemd-analyze verify: $verdict"
else
  echo "systemd-analyze is not installed: the units are not checked"
fi
for page in "$usr"/share/man/man*/*.gz; do
  warnings=$(zcat "$page" | groff -k -ww -z -man -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error "$deb" || fail "lintian found errors"
else
  echo "lintian is not installed: the package is not checked by it"
fi
echo "PASS: $(basename "$deb")"
