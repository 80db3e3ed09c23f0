#!/usr/bin/env bash
# Installs a built qivbill package into a clean Debian 12 root made with
# debootstrap from the package source apt uses here, beside Debian's own qiv
# (an image viewer), runs a first month there (init, import of the example
# log, bill, mail to a local SMTP server), removes the package and checks
# that Debian's qiv is untouched and nothing of qivbill is left. Needs root
# and the network; the root is thrown away afterwards.
#   scripts/check-deb-beside-debian.sh [build-deb/qivbill_VERSION_ARCH.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls -t build-deb/qivbill_*.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "usage: $0 PACKAGE.deb (or run scripts/make-deb.sh first)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "$0: apt-get install debootstrap" >&2; exit 1; }
mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  sed -n 's/^URIs: *//p; s/^deb \(http[^ ]*\) bookworm main.*/\1/p' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

root=$(mktemp -d /tmp/qivbill-root.XXXXXX)
chmod 755 "$root"  # the root folder of the system inside
# The root goes only once nothing of the host is mounted in it.
cleanup() {
  if mountpoint -q "$root/proc" && ! umount "$root/proc"; then
    echo "$root/proc is still mounted: $root is left as it is" >&2
    return
  fi
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
log=$(mktemp)
trap 'cleanup; rm -f "$log"' EXIT
# apt-get in the root, its chatter kept for a failure.
apt_in_root() { in_root apt-get -y -qq "$@" >>"$log" 2>&1 || { cat "$log" >&2; fail "apt-get $*"; }; }

echo "debootstrap bookworm from $mirror" >&2
debootstrap --variant=minbase bookworm "$root" "$mirror" >>"$log" 2>&1 ||
  { cat "$log" >&2; fail "debootstrap"; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
apt_in_root update
apt_in_root install qiv python3-aiosmtpd
cp "$deb" "$root/tmp/qivbill.deb"
cp examples/access.log "$root/tmp/access.log"
chmod 644 "$root/tmp/access.log"

apt_in_root install /tmp/qivbill.deb
in_root dpkg --verify qiv || fail "installing qivbill changed Debian's qiv"
[ "$(in_root dpkg -S /usr/bin/qiv)" = "qiv: /usr/bin/qiv" ] || fail "/usr/bin/qiv changed hands"
if in_root apt-get -s upgrade | grep -E '^Inst (qiv|qivbill) '; then
  fail "apt would replace a package"
fi

in_root useradd -m op
cat >"$root/tmp/month.sh" <<'MONTH'
set -eu
cd
python3 -m aiosmtpd -n -l 127.0.0.1:2525 -c aiosmtpd.handlers.Mailbox "$HOME/Maildir" &
smtpd=$!
trap 'kill $smtpd' EXIT
sleep 2
qivctl init
qivctl setting set system MailHost 127.0.0.1:2525
qivctl import-squid --utc /tmp/access.log
qivctl bill 2026-03-02 0:00:00 2026-03-04 0:00:00
# A member of the example has no address; the others must all get a bill.
qivctl mail --yes || true
sleep 2
ls "$HOME/Maildir/new" | wc -l
MONTH
got=$(in_root su - op -c 'sh /tmp/month.sh' 2>&1) || fail "the first month: $got"
echo "$got"
sent=$(sed -n 's/^sent \([0-9]*\), failed 0, .*/\1/p' <<<"$got")
[ -n "$sent" ] && [ "$sent" -ge 1 ] && [ "$(tail -n 1 <<<"$got")" = "$sent" ] ||
  fail "the SMTP server did not get the bills that were sent"

apt_in_root purge qivbill
left=$(cd "$root" && find usr -name '*qivbill*' | head)
[ -z "$left" ] || fail "left behind: $left"
in_root dpkg --verify qiv || fail "removing qivbill changed Debian's qiv"
echo "PASS: $(basename "$deb") installs, runs a month and goes again beside Debian's qiv"
