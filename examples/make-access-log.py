#!/usr/bin/env python3
"""Writes examples/access.log: a small synthetic Squid access.log (native
format) for the demo and the end-to-end test.

Two days of requests by the users of examples/default.ini, to destinations in
its cheap, free and expensive address ranges, with cache hits, denied requests
and connections that cross the time-zone boundaries and midnight. Names and
addresses are made up (documentation and private ranges, example domains); the
same seed always gives the same file.

    examples/make-access-log.py [OUTPUT]   (default: access.log beside this script)

Times are written as UTC: import the file with `qivctl import-squid --utc`.
"""
import argparse
import calendar
import os
import random
import sys

parser = argparse.ArgumentParser(
    description="Writes a small synthetic Squid access.log (native format, times in UTC) "
    "for the demo and the tests; the same file every time.")
parser.add_argument("output", nargs="?", metavar="OUTPUT",
                    default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "access.log"),
                    help="the file to write (default: access.log beside this script)")
args = parser.parse_args()

# ---- parameters ----------------------------------------------------------

# The users of the [groups] section of examples/default.ini, with the client
# address each one works from.
USERS = {
    "zhangsan": "10.20.1.11",
    "lisi": "10.20.1.12",
    "wangwu": "10.20.2.21",
    "zhaoliu": "10.20.2.22",
    "admin": "10.20.2.1",
    "chenjing": "10.20.3.31",
    "liuyang": "10.20.3.32",
}
# Destinations by class, as examples/default.ini's ranges classify them.
CHEAP = ["202.112.%d.%d", "166.111.%d.%d"]
CHEAP_SINGLE = "202.38.64.10"
FREE = ["10.0.%d.%d", "192.168.%d.%d"]
EXPENSIVE = ["192.0.2.%d", "198.51.100.%d", "203.0.113.%d"]  # everything else costs
DAYS = ("2026-03-02", "2026-03-03")
LINES = 3000
SEED = 20260302

# These users get only the requests below, whose fees are worked out by hand
# in the README's demo section and checked by the end-to-end test:
# (day index, end time, elapsed ms, destination, bytes received, status, hierarchy).
HAND_PICKED = {
    "liuyang": [
        (0, "10:30:00", 600000, "203.0.113.10", 500000, "TCP_MISS/200", "HIER_DIRECT"),
        (0, "14:00:00", 3600000, "202.112.5.5", 1000000, "TCP_TUNNEL/200", "HIER_DIRECT"),
        (0, "23:00:00", 120000, "10.1.2.3", 2000000, "TCP_MISS/200", "HIER_DIRECT"),
        (1, "00:05:00", 600000, "203.0.113.11", 200000, "TCP_TUNNEL/200", "HIER_DIRECT"),
        (1, "08:10:00", 1200000, "198.51.100.20", 100000, "TCP_TUNNEL/200", "HIER_DIRECT"),
        (1, "09:00:00", 3, "-", 4520, "TCP_MEM_HIT/200", "HIER_NONE"),
        (1, "18:30:00", 60000, "202.38.64.10", 3000000, "TCP_MISS/200", "HIER_DIRECT"),
    ],
    "admin": [
        (0, "09:00:00", 1800000, "166.111.1.1", 250000, "TCP_TUNNEL/200", "HIER_DIRECT"),
        (0, "18:10:00", 1200000, "166.111.1.2", 0, "TCP_TUNNEL/200", "HIER_DIRECT"),
        (1, "22:30:00", 3600000, "192.0.2.50", 1000000, "TCP_TUNNEL/200", "HIER_DIRECT"),
    ],
}

# ---- generation ----------------------------------------------------------

rng = random.Random(SEED)


def epoch(day, hms):
    y, m, d = map(int, DAYS[day].split("-"))
    h, mi, s = map(int, hms.split(":"))
    return calendar.timegm((y, m, d, h, mi, s, 0, 0, 0))


def pick(patterns):
    p = rng.choice(patterns)
    return p % tuple(rng.randint(1, 254) for _ in range(p.count("%d")))


def destination():
    r = rng.random()
    if r < 0.30:
        return CHEAP_SINGLE if rng.random() < 0.1 else pick(CHEAP)
    if r < 0.55:
        return pick(FREE)
    return pick(EXPENSIVE)


def host_for(addr):
    return "site%d.example.%s" % (sum(map(int, addr.split("."))) % 97,
                                  "edu.cn" if addr.startswith(("202.", "166.", "10.", "192.168.")) else "com")


def line(end_ms, elapsed, client, code, size, method, url, user, hier, mime):
    return "%d.%03d %6d %s %s %d %s %s %s %s %s\n" % (
        end_ms // 1000, end_ms % 1000, elapsed, client, code, size, method, url, user, hier, mime)


def request(end_ms, elapsed, user, dest, size, code="TCP_MISS/200", hier="HIER_DIRECT"):
    client = USERS[user]
    if code.startswith("TCP_TUNNEL"):
        host = host_for(dest) if dest != "-" else "site.example.com"
        return line(end_ms, elapsed, client, code, size, "CONNECT", host + ":443", user,
                    "%s/%s" % (hier, dest), "-")
    host = host_for(dest) if dest != "-" else "site%d.example.com" % rng.randint(1, 40)
    url = "http://%s/%s/%d.html" % (host, rng.choice(["news", "lib", "docs", "img"]), rng.randint(1, 999))
    mime = "image/png" if "/img/" in url else "text/html"
    return line(end_ms, elapsed, client, code, size, "GET", url, user, "%s/%s" % (hier, dest), mime)


entries = []  # (end ms, text)
for user, picks in HAND_PICKED.items():
    for day, hms, elapsed, dest, size, code, hier in picks:
        end = epoch(day, hms) * 1000
        entries.append((end, request(end, elapsed, user, dest, size, code, hier)))

others = [u for u in USERS if u not in HAND_PICKED]
# Long connections across the boundaries of the time zones and midnight.
for user in others:
    for day, hms, minutes in ((1, "00:03:00", 10), (0, "08:05:00", 15), (1, "18:02:00", 5),
                              (0, "22:04:00", 8), (1, "07:58:30", 3)):
        end = epoch(day, hms) * 1000 + rng.randint(0, 999)
        dest = pick(EXPENSIVE) if rng.random() < 0.6 else pick(CHEAP)
        entries.append((end, request(end, minutes * 60000 + rng.randint(0, 5000), user, dest,
                                     rng.randint(20000, 5000000), "TCP_TUNNEL/200")))

first = epoch(0, "00:00:00") * 1000
span = 2 * 86400 * 1000
while len(entries) < LINES:
    user = rng.choice(others)
    # Most traffic in working hours, some in the evening and at night.
    day = rng.randint(0, 1)
    hour = rng.choices(range(24), weights=[1, 1, 1, 1, 1, 1, 2, 4, 8, 10, 10, 10, 8, 9, 10, 10,
                                           9, 8, 6, 5, 5, 4, 3, 2])[0]
    end = first + day * 86400000 + hour * 3600000 + rng.randint(0, 3599999)
    r = rng.random()
    if r < 0.08:  # a cache hit: no server address
        entries.append((end, request(end, rng.randint(0, 20), user, "-", rng.randint(300, 90000),
                                     rng.choice(["TCP_MEM_HIT/200", "TCP_HIT/200", "TCP_IMS_HIT/304"]),
                                     "HIER_NONE")))
    elif r < 0.10:  # the browser's first try before it authenticates
        text = line(end, rng.randint(0, 5), USERS[user], "TCP_DENIED/407", 3585, "GET",
                    "http://site%d.example.com/" % rng.randint(1, 40), "-", "HIER_NONE/-", "text/html")
        entries.append((end, text))
    elif r < 0.25:
        dest = destination()
        entries.append((end, request(end, rng.randint(1000, 300000), user, dest,
                                     rng.randint(2000, 3000000), "TCP_TUNNEL/200")))
    else:
        dest = destination()
        entries.append((end, request(end, rng.randint(5, 4000), user, dest,
                                     rng.randint(300, 400000),
                                     rng.choice(["TCP_MISS/200"] * 8 + ["TCP_MISS/404", "TCP_REFRESH_MODIFIED/200"]))))

# Squid writes a line when the request completes.
entries.sort(key=lambda e: e[0])
try:
    with open(args.output, "w", newline="\n") as f:
        f.writelines(text for _, text in entries)
except OSError as e:
    sys.exit("make-access-log.py: %s: %s" % (args.output, e.strerror))
