# Sourced by the scripts that run many slow checks side by side.
#
#   run_parallel JOBS FUNCTION ITEM...
# calls FUNCTION ITEM for every item, at most JOBS at once, waits for all of
# them, and returns non-zero if any call did.
run_parallel() {
  _jobs=$1
  _fn=$2
  shift 2
  _status=0
  _pids=""
  _running=0
  for _item in "$@"; do
    "$_fn" "$_item" &
    _pids="$_pids $!"
    _running=$((_running + 1))
    if [ "$_running" -ge "$_jobs" ]; then
      for _p in $_pids; do wait "$_p" || _status=1; done
      _pids=""
      _running=0
    fi
  done
  for _p in $_pids; do wait "$_p" || _status=1; done
  return $_status
}
