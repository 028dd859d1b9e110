#!/bin/sh
# Stand-in for the command-line mode script (PC build): logs the call in the sandbox and does
# nothing else.
# The sandbox from the script's own path, and its log folder: no process
# started for either (the programs run these scripts often).
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
root=$(cd "$here/../.." && pwd -P) || exit 1
[ -d "$root/var/log" ] || mkdir -p "$root/var/log"
echo "tvlCLI.sh $*" >> "$root/var/log/standin.log"
exit 0
