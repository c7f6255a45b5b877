#!/usr/bin/env bash
# Stands in for cmake/wine-run.sh while scripts/compare-builds.sh runs the tests: a run of the new
# build's custact-check.exe is made by the old build and then by the new one, in the same folder
# with the same arguments, each output kept in a record of its own; the caller gets the new
# build's. A verb's run is also made in each other output form: default, --verbose, --sarif, --ice.
# Any other program runs as wine-run.sh runs it.
#   run-both.sh PREFIX PROGRAM [ARGS...]
# Expects COMPARE_OLD and COMPARE_NEW (the build folders), COMPARE_RECORDS (a folder) and
# COMPARE_SOURCE (the source tree whose cmake/wine-run.sh it uses).
set -uo pipefail
prefix=$1
program=$2
shift 2
wine_run=$COMPARE_SOURCE/cmake/wine-run.sh
[ "$program" = "$COMPARE_NEW/custact-check.exe" ] || exec bash "$wine_run" "$prefix" "$program" "$@"

# unix_path FILE: where a file named as the tool is given it lies, from this folder.
unix_path() {
  case $1 in
    [Zz]:*) local path=${1#?:}; printf '%s' "${path//\\//}" ;;
    *) printf '%s' "${1//\\//}" ;;
  esac
}

# both FORM ARGS...: the old build, then the new one, so that the new one's SARIF file is the one
# left where it was asked for. Prints the record's folder.
both() {
  local form=$1 record sarif='' build folder i
  shift
  record=$(mktemp -d "$COMPARE_RECORDS/$(date +%s%N)-XXXX")
  printf '%s\n' "$form" >"$record/form"
  printf '%s\n' "$@" >"$record/args"
  pwd >"$record/cwd"
  for ((i = 1; i < $#; i++)); do
    [ "${!i}" = --sarif ] && { local next=$((i + 1)); sarif=$(unix_path "${!next}"); }
  done
  for build in old new; do
    folder=$COMPARE_OLD
    [ "$build" = new ] && folder=$COMPARE_NEW
    [ -z "$sarif" ] || [ -d "$sarif" ] || rm -f "$sarif"
    for attempt in 1 2 3; do
      bash "$wine_run" "$prefix" "$folder/custact-check.exe" "$@" </dev/null >"$record/$build.out" 2>&1
      echo $? >"$record/$build.status"
      # Wine's launcher at times cannot start a program while many start: the tool never ran.
      grep -qx 'ShellExecuteEx failed: Internal error.' "$record/$build.out" || break
    done
    [ -z "$sarif" ] || [ ! -f "$sarif" ] || cp "$sarif" "$record/$build.sarif"
  done
  printf '%s' "$record"
}

# The arguments as given, and without any --sarif FILE, for the other forms.
given=("$@")
plain=()
with_sarif=no
for ((i = 0; i < ${#given[@]}; i++)); do
  if [ "${given[i]}" = --sarif ] && [ $((i + 1)) -lt ${#given[@]} ]; then
    with_sarif=yes
    i=$((i + 1))
  else
    plain+=("${given[i]}")
  fi
done
record=$(both given "$@")
case ${plain[0]:-} in
  machine | package)
    verb=${plain[0]}
    rest=("${plain[@]:1}")
    if [ "$with_sarif" = yes ]; then
      both default "${plain[@]}" >/dev/null
    else
      both sarif "$verb" --sarif compare-builds.sarif "${rest[@]}" >/dev/null
      rm -f compare-builds.sarif
    fi
    both verbose "$verb" --verbose "${rest[@]}" >/dev/null
    both ice "$verb" --ice "${rest[@]}" >/dev/null
    ;;
esac
cat "$record/new.out"
exit "$(cat "$record/new.status")"
