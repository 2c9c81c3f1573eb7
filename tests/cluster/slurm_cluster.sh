# A one-node Slurm cluster in a private folder, for the tests: munged,
# slurmctld and slurmd run in the foreground as root (no systemd), with their
# own key, sockets, ports and spool under $CLUSTER_DIR. Source this file, set
# CLUSTER_DIR, call cluster_start, and trap cluster_stop on EXIT.
# Every wait has a deadline.

cluster_pids=""

# Waits until "$@" succeeds, at most $1 seconds (checked every 0.2 s).
wait_for() {
    deadline=$(( $(date +%s) + $1 ))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Two free TCP ports on this machine, as "P1 P2".
free_ports() {
    /usr/bin/python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

cluster_start() {
    mkdir -p "$CLUSTER_DIR/munge" "$CLUSTER_DIR/state" "$CLUSTER_DIR/spool" "$CLUSTER_DIR/log"
    chmod 700 "$CLUSTER_DIR/munge"
    dd if=/dev/urandom of="$CLUSTER_DIR/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$CLUSTER_DIR/munge/munge.key"
    socket="$CLUSTER_DIR/munge/munge.socket"
    munged --foreground --force --socket="$socket" --key-file="$CLUSTER_DIR/munge/munge.key" \
        --pid-file="$CLUSTER_DIR/munge/munged.pid" --seed-file="$CLUSTER_DIR/munge/munged.seed" \
        --log-file="$CLUSTER_DIR/log/munged.log" >"$CLUSTER_DIR/log/munged.out" 2>&1 &
    cluster_pids="$cluster_pids $!"
    wait_for 20 test -S "$socket" || { echo "munged did not start"; return 1; }

    set -- $(free_ports)
    host=$(hostname -s)
    cpus=$(nproc)
    export SLURM_CONF="$CLUSTER_DIR/slurm.conf"
    cat >"$SLURM_CONF" <<CONF
ClusterName=battsimtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$CLUSTER_DIR/state
SlurmdSpoolDir=$CLUSTER_DIR/spool/%n
SlurmctldPidFile=$CLUSTER_DIR/slurmctld.pid
SlurmdPidFile=$CLUSTER_DIR/slurmd.pid
SlurmctldLogFile=$CLUSTER_DIR/log/slurmctld.log
SlurmdLogFile=$CLUSTER_DIR/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
NodeName=battsimnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=battsimnode Default=YES MaxTime=60 State=UP
CONF
    slurmctld -D -i -f "$SLURM_CONF" >"$CLUSTER_DIR/log/slurmctld.out" 2>&1 &
    cluster_pids="$cluster_pids $!"
    wait_for 30 scontrol ping || { echo "slurmctld did not answer"; return 1; }
    slurmd -D -N battsimnode -f "$SLURM_CONF" >"$CLUSTER_DIR/log/slurmd.out" 2>&1 &
    cluster_pids="$cluster_pids $!"
    wait_for 60 node_idle || { echo "the node did not come up"; sinfo -N; return 1; }
}

node_idle() {
    sinfo -h -N -o %t | grep -qx idle
}

# Stops the daemons this file started (slurmd first), each by its own id,
# waiting at most 20 s for each before killing it.
cluster_stop() {
    for pid in $(echo $cluster_pids | tr ' ' '\n' | tac); do
        kill -TERM "$pid" 2>/dev/null || continue
        wait_for 20 sh -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null
    done
    cluster_pids=""
}
