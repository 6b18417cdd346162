#!/bin/bash
# Runs every fault run once with its defaults; exits non-zero when any fails (77 from a run = skipped).
set -u
here=$(dirname "$0")
status=0
for run in camera_kill store_kill disk_full unwritable; do
    echo "=== $run"
    /usr/bin/python3 "$here/$run.py"
    rc=$?
    if [ $rc -eq 77 ]; then
        echo "=== $run skipped"
    elif [ $rc -ne 0 ]; then
        echo "=== $run FAILED ($rc)"
        status=1
    fi
done
exit $status
