#!/usr/bin/env bash
# Each built plug-in must run with its own module profile (settings files, catalog, texts).
# The profile's source has to be linked into the bundle itself: left in an archive nothing
# pulls from, the foundation's weak default ("Deze Loops") silently wins. This reads, in each
# bundle's machine code, which profile `deze::moduleSuiteProfile()` returns.
#
#   bundle-profile.sh <module .so> <expected profile, e.g. zevir> [<module> <profile> ...]
set -euo pipefail
status=0
while [ $# -ge 2 ]; do
    module="$1" want="$2"
    shift 2
    address=$(nm "$module" | awk '$3 == "_ZN4deze18moduleSuiteProfileEv" { print $1 }')
    if [ -z "$address" ]; then
        echo "FAIL $module: no deze::moduleSuiteProfile() in its symbols"
        status=1
        continue
    fi
    got=$(objdump -d -C --start-address="0x$address" --stop-address="$(printf '0x%x' $((0x$address + 96)))" "$module" |
        grep -m1 -o 'SuiteProfile::[a-z]*()' || true)
    if [ "$got" = "SuiteProfile::$want()" ]; then
        echo "ok   $module: $got"
    else
        echo "FAIL $module: returns ${got:-an inlined profile}, not SuiteProfile::$want()"
        status=1
    fi
done
exit $status
