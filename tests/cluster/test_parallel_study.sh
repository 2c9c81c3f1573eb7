#!/bin/sh
# A study split into shards run by GNU parallel (local job slots named as an
# --sshlogin, as remote hosts would be), merged, equals the same study run
# in one process. The shards run from the study folder alone.
# Usage: test_parallel_study.sh BATTSIM_CLI SAMPLE_DIR
set -u
BATTSIM_CLI=$(realpath "$1")
SAMPLE_DIR=$(realpath "$2")
here=$(dirname "$0")
command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed"; exit 77; }

WORK=$(mktemp -d /tmp/battsim-parallel.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$here/study_common.sh"

copy_catalogue
run_whole_study
prepare_split_study
# "2/:" is two job slots on this machine; a remote host is "4/user@host".
# shellcheck disable=SC2086
parallel --will-cite --halt now,fail=1 --sshlogin 2/: \
    "$BATTSIM_CLI" study --from "$WORK/split" $STUDY_ARGS --jobs 1 --shard {}/$SHARDS --out "$WORK/split" \
    ::: $(seq 0 $((SHARDS - 1))) 2>"$WORK/parallel.log" || fail "a shard failed: $(cat "$WORK/parallel.log")"
check_merged_equals_whole
echo "PASS"
