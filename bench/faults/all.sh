#!/bin/bash
# Runs every fault run once with its defaults, then the two that take the whole
# recorder with --recorder nvr and the storage commands on the whole recorder; exits non-zero when any fails (77 from a run = skipped).
set -u
here=$(dirname "$0")
status=0
for run in camera_kill store_kill disk_full unwritable "camera_kill --recorder nvr" \
           "store_kill --recorder nvr" storage_change; do
    echo "=== $run"
    read -r -a words <<< "$run"
    /usr/bin/python3 "$here/${words[0]}.py" "${words[@]:1}"
    rc=$?
    if [ $rc -eq 77 ]; then
        echo "=== $run skipped"
    elif [ $rc -ne 0 ]; then
        echo "=== $run FAILED ($rc)"
        status=1
    fi
done
exit $status
