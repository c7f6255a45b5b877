#!/usr/bin/env bash
# The one maker of Wine prefixes: a fresh 64-bit prefix, alone or with its wineserver kept
# running, or the stop of that server; a template made once, and prefixes copied from it.
#   wine-prefix.sh make PREFIX | start PREFIX | stop PREFIX
#   wine-prefix.sh template TEMPLATE   made unless it is there already
#   wine-prefix.sh copy TEMPLATE PREFIX
#   wine-prefix.sh unchanged TEMPLATE  fails, naming them, if files of it were written
# With WINE_TEMPLATE set to a made template, make and start copy it instead of booting Wine.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all

# No offer of Wine's own .NET or HTML add-ons while the prefix is made.
wineboot_fresh() {
  rm -rf "$WINEPREFIX"
  WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i >"$1" 2>&1 &&
    wineserver -w </dev/null >/dev/null 2>&1
}

server_end() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

boot_prefix() {
  # A server left running by an interrupted run would outlive its removed prefix.
  # Wait for it to end: it writes the registry files as it goes, and would race the removal.
  [ ! -d "$WINEPREFIX" ] || server_end
  # Creation has failed at once, without a word, right after another prefix's server stopped:
  # say what Wine said, and make the prefix once more from nothing.
  local log
  log=$(mktemp)
  if ! wineboot_fresh "$log"; then
    echo "the prefix could not be made; Wine said:"
    cat "$log"
    server_end
    wineboot_fresh "$log" || { cat "$log"; rm -f "$log"; exit 1; }
  fi
  rm -f "$log"
}

# copy_prefix TEMPLATE PREFIX: Wine's system folders (the bulk, 1.2 GB) as hard links, which
# Wine only reads; whatever writes a file there unlinks it first. All else is copied: the server
# rewrites the registry files in place, and would write through a link into the template.
copy_prefix() {
  local template=$1 prefix=$2 entry
  [ ! -d "$prefix" ] || { WINEPREFIX=$prefix server_end; rm -rf "$prefix"; }
  mkdir -p "$prefix/drive_c/windows"
  for entry in "$template"/* "$template"/.update-timestamp; do
    [ "${entry##*/}" = drive_c ] || cp -a "$entry" "$prefix/"
  done
  for entry in "$template"/drive_c/*; do
    [ "${entry##*/}" = windows ] || cp -a "$entry" "$prefix/drive_c/"
  done
  for entry in "$template"/drive_c/windows/*; do
    case ${entry##*/} in
      system32 | syswow64 | winsxs) cp -al "$entry" "$prefix/drive_c/windows/" ;;
      *) cp -a "$entry" "$prefix/drive_c/windows/" ;;
    esac
  done
}

# Made aside and renamed into place whole, so a half-made template is never taken; made again
# when a run wrote into it. Under a lock, as the builds' runs side by side share one.
make_template() {
  exec {lock}>>"$WINEPREFIX.lock"
  flock "$lock"
  [ ! -f "$WINEPREFIX/.made" ] || [ -n "$(template_changes)" ] || return 0
  local final=$WINEPREFIX
  export WINEPREFIX=$final.making.$$
  trap 'WINEPREFIX=$WINEPREFIX server_end; rm -rf "$WINEPREFIX"' EXIT
  # Wine's processes must not hold the lock after this script.
  boot_prefix {lock}>&-
  touch "$WINEPREFIX/.made"
  rm -rf "$final"
  mv "$WINEPREFIX" "$final"
  trap - EXIT
}

template_changes() { find "$WINEPREFIX" -newer "$WINEPREFIX/.made" -type f; }

make_prefix() {
  if [ -n "${WINE_TEMPLATE:-}" ]; then
    [ -f "$WINE_TEMPLATE/.made" ] || { echo "no made Wine prefix template in $WINE_TEMPLATE"; exit 1; }
    copy_prefix "$WINE_TEMPLATE" "$WINEPREFIX"
  else
    boot_prefix
  fi
}

case $action in
  make)
    make_prefix
    ;;
  start)
    make_prefix
    # The server and Wine's own service processes outlive this script: they must not hold
    # ctest's output open, or ctest waits for them to end.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    wineserver -w || true
    ;;
  template)
    make_template
    ;;
  copy)
    copy_prefix "$2" "$3"
    ;;
  unchanged)
    changed=$(template_changes)
    [ -z "$changed" ] || { echo "files of the template $WINEPREFIX were written through a link:"; echo "$changed"; exit 1; }
    ;;
esac
