#!/bin/sh
# Run inside a fresh network namespace (unshare -rn): brings loopback up with
# multicast and a multicast route on it, then runs the given program.
set -e
/usr/sbin/ip link set lo up
/usr/sbin/ip link set lo multicast on
/usr/sbin/ip route add 224.0.0.0/4 dev lo
exec "$@"
