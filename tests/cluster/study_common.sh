# What the cluster tests share: a study of the Li-ion sample run once in one
# process, and the check that a merged, sharded run of it gave the same
# tables. Source with BATTSIM_CLI, SAMPLE_DIR and WORK set.

SHARDS=4
STUDY_ARGS="--kind rate-capability --values 0.5,1,2,3,0.25 --hours 4.5 --step 10"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A catalogue that only this test's "head node" sees: the shards must run
# from the study folder once it has been removed.
copy_catalogue() {
    mkdir -p "$WORK/catalogue"
    cp "$SAMPLE_DIR/models.md" "$SAMPLE_DIR"/*.CIR "$WORK/catalogue/"
}

run_whole_study() {
    # shellcheck disable=SC2086
    "$BATTSIM_CLI" study --catalog "$WORK/catalogue/models.md" --model 0 $STUDY_ARGS --jobs 2 \
        --out "$WORK/whole" 2>"$WORK/whole.log" || fail "the one-process study failed: $(cat "$WORK/whole.log")"
}

prepare_split_study() {
    "$BATTSIM_CLI" prepare --catalog "$WORK/catalogue/models.md" --model 0 --out "$WORK/split" \
        || fail "prepare failed"
    rm -r "$WORK/catalogue"
}

# summary.csv and curves.csv of the merged shards equal the one-process
# study's, row for row; every shard wrote its own files. The merge runs
# here unless the first argument is "merged" (a job did it).
check_merged_equals_whole() {
    i=0
    while [ "$i" -lt "$SHARDS" ]; do
        [ -s "$WORK/split/summary.shard-$i-of-$SHARDS.csv" ] || fail "shard $i wrote no summary"
        i=$((i + 1))
    done
    if [ "${1:-}" != merged ]; then
        "$BATTSIM_CLI" merge "$WORK/split" || fail "merge failed"
    fi
    for table in summary.csv curves.csv; do
        rows=$(wc -l <"$WORK/whole/$table")
        [ "$rows" -gt 5 ] || fail "$table of the one-process study has only $rows lines"
        if ! cmp -s "$WORK/whole/$table" "$WORK/split/$table"; then
            diff "$WORK/whole/$table" "$WORK/split/$table" | head -20 >&2
            fail "$table of the merged shards differs from the one-process study"
        fi
        echo "$table: $rows lines, equal"
    done
    grep -q ",cutoff$" "$WORK/split/summary.csv" || fail "no run reached the cut-off"
}
