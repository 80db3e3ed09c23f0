#!/usr/bin/env python3
"""Writes N lines (default 1,000,000) of a Squid log in the format

    %ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un %Sh/%<a %mt

to standard output: 500 users, sites with a long tail (a few popular ones,
many seen once), one in 50 requests denied, one in 10 a CONNECT tunnel, over
28 days from 2024-03-01 UTC. A fixed seed, so every run writes the same log."""
import random
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
rng = random.Random(4)
start = 1709251200  # 2024-03-01 00:00:00 UTC
span = 28 * 86400
out = sys.stdout
lines = []
for i in range(n):
    t = start + i * span // n
    ms = rng.randrange(1000)
    user = "user%d" % rng.randrange(500)
    site = int(rng.random() ** 3 * 200000)
    host = "www.site%d.example.com" % site
    client = "10.%d.%d.%d" % (rng.randrange(4), rng.randrange(256), 1 + rng.randrange(254))
    elapsed = rng.randrange(10_800_000) if rng.randrange(20) == 0 else rng.randrange(60_000)
    sent = rng.randrange(20_000)
    if rng.randrange(50) == 0:
        lines.append("%d.%03d %6d %s TCP_DENIED/403 3900 %d GET http://%s/ %s HIER_NONE/- text/html\n"
                     % (t, ms, rng.randrange(5), client, sent, host, user))
        continue
    server = "%d.%d.%d.%d" % (1 + rng.randrange(223), rng.randrange(256), rng.randrange(256),
                              1 + rng.randrange(254))
    recvd = rng.randrange(2_000_000)
    if rng.randrange(10) == 0:
        lines.append("%d.%03d %6d %s TCP_TUNNEL/200 %d %d CONNECT %s:443 %s HIER_DIRECT/%s -\n"
                     % (t, ms, elapsed, client, recvd, sent, host, user, server))
    else:
        lines.append("%d.%03d %6d %s TCP_MISS/200 %d %d GET http://%s/page/%d.html %s HIER_DIRECT/%s text/html\n"
                     % (t, ms, elapsed, client, recvd, sent, host, rng.randrange(100000), user, server))
    if len(lines) >= 10000:
        out.write("".join(lines))
        lines.clear()
out.write("".join(lines))
