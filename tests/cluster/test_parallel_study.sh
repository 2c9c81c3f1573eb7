#!/bin/sh
# A study split into shards run by GNU parallel (local job slots named as an
# --sshlogin, as remote hosts would be), merged, equals the same study run
# in one process: once with every shard copying the model from the catalogue
# into a fresh study folder at the same moment, once from a study folder
# prepared beforehand, with the catalogue gone.
# Usage: test_parallel_study.sh BATTSIM_CLI SAMPLE_DIR
set -u
BATTSIM_CLI=$(realpath "$1")
SAMPLE_DIR=$(realpath "$2")
here=$(dirname "$0")
command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed"; exit 77; }

WORK=$(mktemp -d /tmp/battsim-parallel.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$here/study_common.sh"

# Runs the shards, all at once; "$@" says where the model comes from.
run_shards() {
    # "4/:" is four job slots on this machine; a remote host is "4/user@host".
    # shellcheck disable=SC2086
    parallel --will-cite --halt now,fail=1 --sshlogin 4/: \
        "$BATTSIM_CLI" study "$@" $STUDY_ARGS --jobs 1 --shard {}/$SHARDS --out "$WORK/split" \
        ::: $(seq 0 $((SHARDS - 1))) 2>"$WORK/parallel.log" || fail "a shard failed: $(cat "$WORK/parallel.log")"
}

copy_catalogue
run_whole_study

# Every shard puts the same model into the new folder at once: one copy of
# each file, nothing half-written or left beside it.
run_shards --catalog "$WORK/catalogue/models.md" --model 0
[ "$(LC_ALL=C ls -A "$WORK/split/model" | tr '\n' ' ')" = "LIPO850.CIR LIPO850P.CIR models.md " ] \
    || fail "the study folder's model is not the three files: $(ls -A "$WORK/split/model")"
cmp -s "$WORK/split/model/LIPO850.CIR" "$WORK/catalogue/LIPO850.CIR" || fail "the model file was not copied whole"
check_merged_equals_whole

rm -r "$WORK/split"
prepare_split_study
run_shards --from "$WORK/split"
check_merged_equals_whole
echo "PASS"
