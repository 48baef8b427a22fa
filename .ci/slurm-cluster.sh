#!/usr/bin/env bash
# A single-node Slurm cluster on this machine, held entirely in one directory, for running the
# batch guide's (doc/batch.md) job-array recipe on a real scheduler.
#
#   slurm-cluster.sh start DIR [--cpus N] [--owner PID]
#   slurm-cluster.sh stop DIR
#
# start writes DIR/slurm.conf (the node is this machine, by its short host name), a MUNGE key,
# and the state, spool and log directories into DIR, which must be empty or absent; starts
# munged, slurmctld and slurmd; and returns once the node is idle.  Clients reach the cluster
# with SLURM_CONF=DIR/slurm.conf.  --cpus declares the node with more CPUs than the machine
# has, so that it can stand for several machines: tasks that ask for more than this machine
# holds are placed, and several run at once (default: the machine's CPUs).  With --owner, a
# watcher stops the cluster when process PID ends, however it ends.
#
# stop cancels the cluster's jobs and ends, by process id, the daemons this script started and
# every other process still running under this cluster (job steps and their children): all of
# them, and only them, carry the cluster's SLURM_CONF in their environment.  It is safe to run
# more than once and after a start that failed.
#
# Exit status: 0 on success, 77 when a cluster cannot start on this machine (not root, Slurm or
# MUNGE not installed), 1 when it should start but did not (the logs are printed).
set -euo pipefail

readonly CANNOT_START=77
# The cluster's processes are told apart by this variable (see marker): the script itself goes
# without it and hands it to the commands that need it.
unset SLURM_CONF

usage() {
  echo "usage: $0 start DIR [--cpus N] [--owner PID] | stop DIR" >&2
  exit 2
}

# The environment entry that marks the cluster's processes: the daemons get it from here, job
# scripts and their steps from the clients, which need it to find the cluster.
marker() { printf 'SLURM_CONF=%s/slurm.conf' "$1"; }

# This script's process and those it was started from, which may well carry the marker too.
lineage() {
  local pid=$BASHPID stat
  while [[ $pid -gt 1 ]]; do
    echo "$pid"
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
    stat=${stat##*) }  # the fields after the command name, which may hold anything
    read -r _ pid _ <<<"$stat"
  done
}

# Process ids of everything running with the cluster's marker, except this script's lineage.
marked_processes() {
  local entry pid
  entry=$(marker "$1")
  local -A spare=()
  for pid in $(lineage) $$; do spare[$pid]=1; done
  local file
  # One grep reads every environment; processes that end meanwhile only make it complain.
  for file in $(grep -lzxF -- "$entry" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [[ -n ${spare[$pid]+x} ]] || echo "$pid"
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# Sends TERM to the processes, then KILL to those still there after a grace period.
end_processes() {
  local pid tries
  [[ $# -gt 0 ]] || return 0
  kill -TERM "$@" 2>/dev/null || true
  for ((tries = 0; tries < 50; tries++)); do
    local any=0
    for pid in "$@"; do alive "$pid" && any=1; done
    [[ $any == 0 ]] && return 0
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
}

free_port() {
  # A listening socket shows in /proc/net/tcp* as the port in hexadecimal with state 0A.
  local port
  for ((;;)); do
    port=$((20000 + RANDOM % 30000))
    if ! grep -qsi ":$(printf '%04X' "$port") [0-9A-F:]* 0A " /proc/net/tcp /proc/net/tcp6; then
      echo "$port"
      return
    fi
  done
}

print_logs() {
  local dir=$1 log
  for log in "$dir"/log/*; do
    [[ -s $log ]] || continue
    echo "--- $log (last lines)" >&2
    tail -n 30 "$log" >&2
  done
}

stop() {
  local dir=$1
  [[ -d $dir ]] || return 0
  dir=$(cd "$dir" && pwd)
  # Cancel what is still queued or running while the controller can still say so; the sweep
  # below ends whatever the cancellation leaves behind.
  if [[ -f $dir/pids/slurmctld ]] && alive "$(cat "$dir/pids/slurmctld")"; then
    SLURM_CONF="$dir/slurm.conf" timeout 10 scancel --quiet --partition=aratio >/dev/null 2>&1 || true
  fi
  # Every process of the cluster carries its marker: the daemons and the watcher that start
  # recorded, and the job steps and their children, which no record names.  Taking only marked
  # processes also keeps a recorded id that a new process has taken since from being signalled.
  local pids
  mapfile -t pids < <(marked_processes "$dir")
  end_processes "${pids[@]+"${pids[@]}"}"
  rm -f "$dir"/pids/*
}

start() {
  local dir=$1 cpus="" owner=""
  shift
  while [[ $# -gt 0 ]]; do
    case $1 in
      --cpus) cpus=${2:?}; shift 2 ;;
      --owner) owner=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  if [[ $(id -u) != 0 ]]; then
    echo "slurm-cluster: the daemons run as root here, and this is user $(id -un)" >&2
    exit $CANNOT_START
  fi
  local program
  for program in munged mungekey slurmctld slurmd sbatch sinfo scancel; do
    if ! command -v "$program" >/dev/null; then
      echo "slurm-cluster: $program is not installed (Debian: apt-get install slurm-wlm munge)" >&2
      exit $CANNOT_START
    fi
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -n $(ls -A "$dir") ]]; then
    echo "slurm-cluster: $dir is not empty" >&2
    exit 1
  fi
  # Whatever happens from here on, a start that does not finish leaves nothing running.
  trap 'status=$?; if [[ $status != 0 ]]; then print_logs "$dir"; stop "$dir"; fi' EXIT

  local host nproc_cpus
  host=$(hostname -s)
  nproc_cpus=$(nproc)
  cpus=${cpus:-$nproc_cpus}
  ((cpus >= nproc_cpus)) || cpus=$nproc_cpus
  # munged insists that everyone may pass through the directories above its socket.
  chmod 0711 "$dir"
  mkdir -m 0711 "$dir/munge"
  mkdir -m 0700 "$dir/state" "$dir/spool" "$dir/log" "$dir/pids"
  mungekey --create --keyfile="$dir/munge/munge.key" --bits=1024
  local controller_port node_port
  controller_port=$(free_port)
  node_port=$(free_port)
  while [[ $node_port == "$controller_port" ]]; do node_port=$(free_port); done

  cat >"$dir/slurm.conf" <<EOF
# A single-node cluster for tests, written by $(basename "$0").
ClusterName=aratio
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/state/slurmctld.pid
SlurmdPidFile=$dir/spool/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
# No cgroups: processes are tracked through their parents, tasks are not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# The node is declared with --cpus CPUs, which may be more than the machine has.
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=aratio Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

  local conf="$dir/slurm.conf"
  # Each daemon runs in the foreground of a background job, so that $! is its process id; none
  # keeps this script's output open, or a caller reading it would wait for the cluster to stop.
  SLURM_CONF=$conf munged --foreground --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munge.seed" \
    --log-file="$dir/log/munged.log" </dev/null >>"$dir/log/munged.out" 2>&1 &
  echo $! >"$dir/pids/munged"
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [[ -S $dir/munge/munge.socket ]] && break
    alive "$(cat "$dir/pids/munged")" || { echo "slurm-cluster: munged stopped" >&2; exit 1; }
    sleep 0.1
  done
  SLURM_CONF=$conf slurmctld -D -i </dev/null >>"$dir/log/slurmctld.out" 2>&1 &
  echo $! >"$dir/pids/slurmctld"
  SLURM_CONF=$conf slurmd -D </dev/null >>"$dir/log/slurmd.out" 2>&1 &
  echo $! >"$dir/pids/slurmd"

  local state="" name
  for ((tries = 0; tries < 120; tries++)); do
    state=$(SLURM_CONF=$conf sinfo --noheader --nodes="$host" --format=%t 2>/dev/null || true)
    [[ $state == idle ]] && break
    for name in munged slurmctld slurmd; do
      alive "$(cat "$dir/pids/$name")" || { echo "slurm-cluster: $name stopped" >&2; exit 1; }
    done
    sleep 0.5
  done
  if [[ $state != idle ]]; then
    echo "slurm-cluster: node $host is '${state:-unknown}' after 60 s, not idle" >&2
    exit 1
  fi

  if [[ -n $owner ]]; then
    local self
    self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
    # A program of its own, so that it carries the marker and stop finds it.
    SLURM_CONF=$conf bash -c 'trap "" HUP INT
      while kill -0 "$1" 2>/dev/null; do sleep 1; done
      exec "$2" stop "$3"' watcher "$owner" "$self" "$dir" </dev/null >>"$dir/log/watcher.out" 2>&1 &
    echo $! >"$dir/pids/watcher"
  fi
  trap - EXIT
}

[[ $# -ge 2 ]] || usage
case $1 in
  start) shift; start "$@" ;;
  stop) [[ $# == 2 ]] || usage; stop "$2" ;;
  *) usage ;;
esac
