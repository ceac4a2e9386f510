#!/usr/bin/env bash
# The Slurm engine against a single-node Slurm: munged, slurmctld and slurmd
# on 127.0.0.1, configured in this test's own scratch directory and stopped
# at its end. The same campaign on the local engine and as a job array must
# bring back every case with the same outcome. Exits 77 (skipped), saying
# why, when the daemons cannot start here.
#   slurm_engine_test.sh DOSING_CAMPAIGN SCENARIO SCRATCH_DIR
set -uo pipefail
campaign=$1 scenario=$2 dir=$3

skip() { echo "SKIPPED: $*"; exit 77; }
for program in munged slurmctld slurmd sbatch sinfo; do
  command -v "$program" >/dev/null || skip "$program is not installed (tools/setup installs slurm-wlm and munge)"
done
[[ -r /etc/munge/munge.key ]] || skip "/etc/munge/munge.key is missing (the munge package makes it)"

rm -rf "$dir"
mkdir -p "$dir"/{state,spool,log,munge}
pids=()
stop() {
  # slurmd, slurmctld, then munged, by the pids in their files; wait for each.
  for f in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
    [[ -s $f ]] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
trap stop EXIT

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}
ctld_port=$(free_port) && slurmd_port=$(free_port) || skip "no free port on 127.0.0.1"
host=$(hostname -s)

cp /etc/munge/munge.key "$dir/munge/" && chmod 700 "$dir/munge" && chmod 400 "$dir/munge/munge.key"
munged --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
       --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/seed" -f \
  || skip "munged did not start: $(tail -n 2 "$dir/munge/munged.log" 2>/dev/null)"

cat > "$dir/slurm.conf" <<CONF
ClusterName=dosing
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SchedulerType=sched/builtin
SchedulerParameters=sched_min_interval=100000
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=batch Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf
slurmctld -f "$SLURM_CONF" || skip "slurmctld did not start: $(tail -n 2 "$dir/log/slurmctld.log" 2>/dev/null)"
slurmd -f "$SLURM_CONF" || skip "slurmd did not start: $(tail -n 2 "$dir/log/slurmd.log" 2>/dev/null)"
for _ in $(seq 100); do
  [[ $(sinfo -h -o %t 2>/dev/null) == idle ]] && break
  sleep 0.2
done
[[ $(sinfo -h -o %t 2>/dev/null) == idle ]] \
  || skip "the node did not come up idle within 20 s: $(sinfo -h 2>&1 | head -n 1); $(tail -n 1 "$dir/log/slurmd.log")"

args=(--scenario "$scenario" --faults actuator,level-line,key --samples 2 --seed 4 --batch-size 2)
"$campaign" "${args[@]}" --dir "$dir/local" >/dev/null || { echo "FAILED: the local campaign"; exit 1; }
if ! "$campaign" "${args[@]}" --dir "$dir/slurm-run" --engine slurm >"$dir/slurm-run.out" 2>&1; then
  echo "FAILED: the Slurm campaign:"; cat "$dir/slurm-run.out"; exit 1
fi
outcomes() { sed -E 's/.*"id":([0-9]+).*"outcome":"([^"]+)".*/\1 \2/' "$1"; }
if ! diff <(outcomes "$dir/local/results.jsonl") <(outcomes "$dir/slurm-run/results.jsonl"); then
  echo "FAILED: the job array's outcomes differ from the local engine's"; exit 1
fi
tasks=$(ls "$dir/slurm-run/slurm/" | grep -c '\.out$')
[[ $tasks == 3 ]] || { echo "FAILED: $tasks array task outputs, expected 3"; exit 1; }
echo "the job array brought back every case: $(wc -l < "$dir/slurm-run/results.jsonl") cases in $tasks tasks"
