#!/bin/sh
# A study split into shards by a Slurm job array on a real one-node cluster,
# merged, equals the same study run in one process. The shards run from the
# study folder alone: the catalogue is gone by the time they start.
# Usage: test_slurm_study.sh BATTSIM_CLI SAMPLE_DIR
# Exit 77 (skipped) when this machine cannot run the cluster.
set -u
BATTSIM_CLI=$(realpath "$1")
SAMPLE_DIR=$(realpath "$2")
here=$(dirname "$0")

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the Slurm daemons need root here"
    exit 77
fi
for program in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is not installed (slurm-wlm, munge)"; exit 77; }
done

WORK=$(mktemp -d /tmp/battsim-slurm.XXXXXX)
CLUSTER_DIR="$WORK/cluster"
. "$here/slurm_cluster.sh"
. "$here/study_common.sh"
finish() {
    status=$?
    cluster_stop
    if [ "$status" -ne 0 ]; then
        for log in "$CLUSTER_DIR"/log/* "$WORK"/shard-*.log "$WORK"/merge.log; do
            [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; }
        done
    fi
    rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 1' INT TERM

copy_catalogue
run_whole_study
prepare_split_study
cluster_start || fail "the cluster did not start"

# The job array; single quotes keep $SLURM_ARRAY_TASK_ID for the job.
job=$(sbatch --parsable --array=0-$((SHARDS - 1)) --chdir="$WORK" --output="$WORK/shard-%a.log" \
    --wrap "'$BATTSIM_CLI' study --from '$WORK/split' $STUDY_ARGS --jobs 1 \
--shard \$SLURM_ARRAY_TASK_ID/$SHARDS --out '$WORK/split'") || fail "sbatch refused the job"
echo "job array $job submitted"
# The merge as a job of its own that waits for the whole array.
merge=$(sbatch --parsable --dependency=afterok:"$job" --chdir="$WORK" --output="$WORK/merge.log" \
    --wrap "'$BATTSIM_CLI' merge '$WORK/split'") || fail "sbatch refused the merge job"
# A failed array leaves the merge waiting for good: it is cancelled then.
wait_for 300 sh -c "[ -z \"\$(squeue -h -j $job)\" ]" || fail "the job array did not end within 300 s"
states=$(scontrol -o show job "$job" | sed -n 's/.*JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\).*/\1 \2/p' | sort | uniq -c)
echo "$states"
if [ "$(scontrol -o show job "$job" | grep -c 'JobState=COMPLETED .*ExitCode=0:0')" -ne "$SHARDS" ]; then
    scancel "$merge"
    fail "not every array task completed with status 0: $states"
fi
wait_for 60 sh -c "[ -z \"\$(squeue -h -j $merge)\" ]" || fail "the merge job did not end within 60 s"
scontrol -o show job "$merge" | grep -q 'JobState=COMPLETED .*ExitCode=0:0' \
    || fail "the merge job did not complete: $(scontrol -o show job "$merge"; cat "$WORK/merge.log")"
check_merged_equals_whole merged
echo "PASS"
