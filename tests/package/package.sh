#!/usr/bin/env bash
# The Debian package: built with CPack from this build folder, unpacked with
# dpkg-deb, and its programs run from where the package puts them, on a
# throw-away data folder.
# usage: package.sh BUILD_DIR VERSION MAINTAINER COPYRIGHT
set -euo pipefail
build=$1
version=$2
maintainer=$3
copyright=$4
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
deb=$work/out/qivbill_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

# The fields a maintainer expects, the dependencies found by the library scan.
for field in Package Version Architecture Maintainer Section Priority Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
for lib in libqt6core6 libqt6widgets6 libsqlite3-0 libcurl4; do
  dpkg-deb -f "$deb" Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib"
done
for p in fonts-noto-cjk qt6-translations-l10n; do
  dpkg-deb -f "$deb" Recommends | grep -q "\b$p\b" || fail "Recommends lacks $p"
done
[ "$(dpkg-deb -f "$deb" Package)" = qivbill ] || fail "package $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "maintainer $(dpkg-deb -f "$deb" Maintainer)"

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
# Exactly these files, under names that no package of Debian 12 has (Debian's
# own qiv, an image viewer, has /usr/bin/qiv, qiv(1) and qiv.desktop).
expected=$(sort <<'FILES'
bin/qivbill
bin/qivctl
bin/postmail
share/applications/qivbill.desktop
share/icons/hicolor/scalable/apps/qivbill.svg
share/icons/hicolor/48x48/apps/qivbill.png
share/icons/hicolor/256x256/apps/qivbill.png
share/man/man1/qivbill.1.gz
share/man/man1/qivctl.1.gz
share/man/man1/postmail.1.gz
share/man/man5/qivbill-config.5.gz
lib/systemd/user/qivbill-import.service
lib/systemd/user/qivbill-import.timer
lib/systemd/user/qivbill-monthly.service
lib/systemd/user/qivbill-monthly.timer
share/doc/qivbill/copyright
share/doc/qivbill/changelog.gz
share/doc/qivbill/README.md
share/doc/qivbill/examples/default.ini
share/doc/qivbill/examples/qiv.env
FILES
)
[ "$(ls -A "$work/root")" = usr ] || fail "the package has files outside /usr: $(ls -A "$work/root")"
actual=$(cd "$usr" && find . -type f -printf '%P\n' | sort)
[ "$actual" = "$expected" ] ||
  fail "the package's files differ from the chosen names: $(diff <(echo "$expected") <(echo "$actual"))"
# Against the archive's file lists, where apt-file has them (apt-file update).
if command -v apt-file >/dev/null && [ -n "$(apt-file search -F /usr/bin/ls 2>/dev/null)" ]; then
  pattern="^/usr/($(sed 's/[.]/\\./g' <<<"$expected" | paste -sd '|'))\$"
  taken=$(apt-file search -x "$pattern" 2>/dev/null || true)
  [ -z "$taken" ] || fail "files that Debian packages have too: $taken"
else
  echo "apt-file has no file lists: the names are not checked against the archive"
fi
grep -qx "Copyright: $copyright" "$usr/share/doc/qivbill/copyright" ||
  fail "the copyright file lacks 'Copyright: $copyright'"
zcat "$usr/share/doc/qivbill/changelog.gz" | grep -qF -- " -- $maintainer  " ||
  fail "the changelog is not signed by $maintainer"
for unit in "$usr"/lib/systemd/user/*.service; do
  grep -q '^ExecStart=/usr/bin/qivctl ' "$unit" || fail "$(basename "$unit") does not run /usr/bin/qivctl"
done

# Nothing of the tests goes in.
if dpkg-deb -c "$deb" | grep -Ei 'tst_|test|bench|\.a$'; then fail "test files in the package"; fi

# The unpacked programs, on folders of their own; the user's stay untouched.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"
for program in qivbill qivctl postmail; do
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
  desktop-file-validate "$usr/share/applications/qivbill.desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate is not installed: the desktop entry is not checked"
fi
# Installed into a prefix, the units run the programs there; systemd reads
# them as they are, with the pages there.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install --prefix failed"; }
for unit in "$prefix"/lib/systemd/user/*.service; do
  grep -q "^ExecStart=$prefix/bin/qivctl " "$unit" ||
    fail "$(basename "$unit") under --prefix: $(grep '^ExecStart' "$unit")"
  ! grep -q '/usr/' "$unit" || fail "$(basename "$unit") under --prefix names /usr: $(grep /usr/ "$unit")"
done
if command -v systemd-analyze >/dev/null; then
  verdict=$(cd "$prefix/lib/systemd/user" &&
    MANPATH=$prefix/share/man systemd-analyze verify ./*.service ./*.timer 2>&1) ||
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
