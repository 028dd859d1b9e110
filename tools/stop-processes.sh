# Stopping the processes a script started, sourced by tools/run-demo.sh.

# children_of PID: the pids of its children, as the kernel lists them.
children_of() { cat /proc/"$1"/task/*/children 2>/dev/null || true; }

# stop PID: ends a process this script started, and its children, and waits
# for it.  A loop's children are looked up before the loop ends: once it has
# gone they are no longer its children.  A pid whose parent is no longer
# this script is left alone: the process has ended, and its pid may already
# be another program's.  The children are read from the process's own entry
# in /proc (the kernel's list), not found by scanning every process as pgrep
# does: on a busy machine reading the entry of one process that is starting
# can take half a minute, and the scan waits for it.
stop() {
  local stat children
  if read -r stat 2>/dev/null < "/proc/$1/stat"; then
    stat=${stat##*) }   # the fields after the program's name, which may hold spaces
    stat=${stat#* }     # after the state: the parent's pid first
    if [ "${stat%% *}" = "$$" ]; then
      children=$(children_of "$1")
      kill -TERM "$1" 2>/dev/null || true
      for c in $children; do kill -TERM "$c" 2>/dev/null || true; done
    fi
  fi
  wait "$1" 2>/dev/null || true
}

# stop_the_rest: stops the children of this script that still run.  A
# stop signal whose trap runs between a program's start and the line that
# notes its pid leaves that program out of the script's list.
stop_the_rest() {
  local c
  for c in $(children_of $$); do
    stop "$c"
  done
}
