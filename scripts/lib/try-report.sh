# The report of try-package.sh: each scenario's result and phases as the engine's log and the
# stand-ins' record show them, what the package left, the problems (CUST31xx), the summary and
# the JSON. Sourced after standin-framework.sh; expects `work`, the try's own folder, and
# `shown`, which every text from the package or the command line is printed through.

# dll_actions PACKAGE: "NAME<TAB>TYPE" for each action that calls custact.dll's entry point.
dll_actions() {
  msiinfo export "$1" CustomAction | tr -d '\r' |
    awk -F '\t' 'NR > 3 && $4 == "LaunchDotNetCustomAction" && $2 % 8 == 1 { print $1 "\t" $2 }'
}
sequence_of() {
  msiinfo export "$1" InstallExecuteSequence | tr -d '\r' | awk -F '\t' -v name="$2" 'NR > 3 && $1 == name { print $3 }'
}

# Features a modify can remove: with more than one, each that is installed by default and does
# not forbid absence (msidbFeatureAttributesUIDisallowAbsent).
removable_features() {
  msiinfo export "$1" Feature | tr -d '\r' |
    awk -F '\t' 'NR > 3 { n++; if ($6 > 0 && int($8 / 16) % 2 == 0) f[n] = $1 } END { if (n > 1) for (i in f) print f[i] }' |
    LC_ALL=C sort
}

report_begin() {
  REPORT_PACKAGE=$1 REPORT_ARCH=$2 REPORT_FRAMEWORKS=$3 REPORT_PREVIOUS=$4
  : >"$work/scenarios.tsv"
  : >"$work/phases.tsv"
  : >"$work/left.tsv"
  : >"$work/wine-left.tsv"
  : >"$work/hung.tsv"
  { dll_actions "$1"; [ -z "$4" ] || dll_actions "$4"; } | LC_ALL=C sort -u >"$work/actions.tsv"
  REPORT_OLD_CODE=''
  [ -z "$4" ] || REPORT_OLD_CODE=$(property_of "$4" ProductCode)
}

# scenario_add NAME RESULT LOG RECORD: the phases that ran, in order, one line each:
# SCENARIO ACTION WORD PRODUCT DATA LIBRARY-DIR ASSEMBLY CONFIG-HEX RESULT REACHED
# Under Wine a deferred action's log entries come twice: when it is scheduled, and when the
# script runs it (within InstallFinalize or InstallExecute). A phase that ended before
# ManagedInstall has no record; one that reached it is paired by its action data.
scenario_add() {
  printf '%s\t%s\t%s\n' "$1" "$2" "$5" >>"$work/scenarios.tsv"
  tr -d '\r' <"$3" 2>/dev/null | awk -F '\t' -v scenario="$1" -v record="$4" -v actions="$work/actions.tsv" -v old="$REPORT_OLD_CODE" '
    BEGIN {
      while ((getline line < actions) > 0) { split(line, f, "\t"); dll[f[1]] = 1 }
      n = 0
      while ((getline line < record) > 0) {
        sub(/\r$/, "", line)
        if (line ~ /^attach /) { n++; lib[n] = line; sub(/^attach /, "", lib[n]); sub(/\\[^\\]*$/, "", lib[n]) }
        else if (line ~ /^customactiondata=/) { data[n] = substr(line, 18) }
        else if (line ~ /^product=/) { product[n] = substr(line, 9) }
        else if (line ~ /^assembly=/) { assembly[n] = (assembly[n] == "" ? "" : assembly[n] ";") substr(line, 10) }
        else if (line ~ /^config=/) { config[n] = substr(line, 8) }
        else if (line ~ /^result=/) { result[n] = substr(line, 8) }
      }
    }
    /^Action start [0-9:]*: (InstallFinalize|InstallExecute|InstallExecuteAgain)\.$/ { running = 1; next }
    running && /^Action start [0-9:]*: / { name = $0; sub(/^Action start [0-9:]*: /, "", name); sub(/\.$/, "", name); if (name in dll) order[++m] = name }
    running && /^Action ended [0-9:]*: / { name = $0; sub(/^Action ended [0-9:]*: /, "", name); sub(/\. Return value.*/, "", name)
      if (name in dll) { value = $0; sub(/.*Return value /, "", value); sub(/\.$/, "", value); ended[m] = value } }
    /^Property\(S\): / { p = $0; sub(/^Property\(S\): /, "", p); key = p; sub(/ = .*/, "", key); sub(/^[^=]* = /, "", p); prop[key] = p }
    function word(text) { if (match(text, /\/action=[^ ]*/)) return substr(text, RSTART + 8, RLENGTH - 8); return "" }
    # Empty fields as "-": read splits on tabs as white space.
    function or(v) { return v == "" ? "-" : v }
    function emit(action, i, reached, code) {
      printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", scenario, action, or(word(i ? data[i] : prop[action])), or(product[i]), or(i ? data[i] : prop[action]), or(lib[i]), or(assembly[i]), or(config[i]), or(code), reached
    }
    END {
      r = 1
      for (k = 1; k <= m; k++) {
        for (j = r; j <= n && data[j] != prop[order[k]]; j++) {}
        if (j > n) { emit(order[k], 0, "no", ended[k] == "1" ? "0" : "1"); continue }
        for (; r < j; r++) other(r)
        emit(order[k], r, "yes", result[r])
        r++
      }
      for (; r <= n; r++) other(r)
    }
    # A record the log does not name: another session of the same run, as the old product'"'"'s
    # removal during an upgrade.
    function other(i) {
      emit(old != "" && product[i] == old ? "(old version)" : "(another session)", i, "yes", result[i])
    }' >>"$work/phases.tsv"
}

scenario_left() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$work/left.tsv"; }

# problem ID LEVEL TEXT [WINE]: one problem; WINE says what of it is Wine's.
problem() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}" >>"$work/problems.tsv"
}

hex_text() { printf '%b' "$(sed 's/../\\x&/g' <<<"$1")"; }

# The property that disables rollback, if the package sets one: the engine then writes no
# rollback script and runs neither rollback nor commit actions.
rollback_disabled() {
  local property
  for property in DISABLEROLLBACK RollbackDisabled; do
    [ -z "$(property_of "$1" "$property")" ] || { printf '%s' "$property"; return; }
  done
}

WINE_ROLLBACK="Wine's: Wine removes the installed files before it runs rollback actions; Windows runs the rollback script from the last action back, so this phase runs while the files and folders of the actions after it are still there"

WINE_FOLDERS="Wine's: Wine's uninstall leaves the package's folder that held a folder a CreateFolder row made, emptied; Windows removes the package's folders once they are empty"

# The problems the scenarios show.
problems_find() {
  : >"$work/problems.tsv"
  local name result action word product data library assembly config code reached
  local install_files uninstall_phase_at=0 line=0 upgrade_install_at=0 previous_code='' disabled ran_anyway=''
  install_files=$(sequence_of "$REPORT_PACKAGE" InstallFiles)
  disabled=$(rollback_disabled "$REPORT_PACKAGE")
  [ -z "$REPORT_PREVIOUS" ] || previous_code=$(property_of "$REPORT_PREVIOUS" ProductCode)
  while IFS=$'\t' read -r name result _; do
    case $name in
      failed-install)
        [ "$result" != 0 ] || problem CUST3110 warning "failed-install: the engine ended with 0: no install phase ran, so the failure and rollback were not tried" ;;
      *) if [ "$result" = hung ]; then
           problem CUST3101 error "$name: the engine did not end within $limit s (--timeout): it was running $(running_in "$name")"
         elif [ "$result" = 0 ]; then
           :
         elif [ "$name" = uninstall ]; then
           problem CUST3102 error "uninstall: the engine ended with $result: the product cannot be removed$(first_failure uninstall)"
         else
           problem CUST3101 error "$name: the engine ended with $result$(first_failure "$name")"
         fi ;;
    esac
  done <"$work/scenarios.tsv"
  while IFS=$'\t' read -r name action word product data library assembly config code reached; do
    line=$((line + 1))
    local type sequence wine=''
    type=$(awk -F '\t' -v a="$action" '$1 == a { print $2 }' "$work/actions.tsv")
    if [ "$name" = failed-install ] && [ $(((${type:-0} & 0x700))) -eq $((0x500)) ]; then
      sequence=$(sequence_of "$REPORT_PACKAGE" "$action")
      if [ -n "$sequence" ] && [ -n "$install_files" ] && [ "$sequence" -gt "$install_files" ]; then
        wine=$WINE_ROLLBACK
      fi
      if [ "$reached" = no ] || [ "$code" != 0 ]; then
        if [ -n "$wine" ]; then
          problem CUST3108 warning "failed-install: $(phase_shown "$action" "$word") ended with $(result_shown "$code")$(reached_text "$reached")" "$wine"
        else
          problem CUST3108 error "failed-install: $(phase_shown "$action" "$word") ended with $(result_shown "$code")$(reached_text "$reached"); it comes before InstallFiles, whose rollback removes the installed files and folders before it on Windows too: sequence it after InstallFiles"
        fi
      fi
    fi
    if [ -n "$disabled" ] && [ $(((${type:-0} & 0x700) == 0x500 || (${type:-0} & 0x700) == 0x600)) -eq 1 ]; then
      ran_anyway+="${ran_anyway:+, }$(shown "$action") in $name"
    elif [ "$name" = failed-install ] && [ "$word" = commit ]; then
      problem CUST3107 error "failed-install: the commit phase $(phase_shown "$action" "$word") ran in an install that failed"
    fi
    local item
    while IFS= read -r item; do
      [ "${item%% *}" = missing ] || continue
      if [ -n "$wine" ]; then
        problem CUST3103 warning "$name: $(phase_shown "$action" "$word"): the installer assembly $(shown "${item#missing }") does not exist when the phase runs (the stand-in's check)" "$wine"
      else
        problem CUST3103 error "$name: $(phase_shown "$action" "$word"): the installer assembly $(shown "${item#missing }") does not exist when the phase runs (the stand-in's check)"
      fi
    done < <(tr ';' '\n' <<<"$assembly")
    if [ "$name" = upgrade ]; then
      [ "$word" != install ] || [ "$product" = "$previous_code" ] || [ "$upgrade_install_at" -ne 0 ] || upgrade_install_at=$line
      if [ "$word" = uninstall ] && [ -n "$previous_code" ] && [ "$product" = "$previous_code" ] && [ "$upgrade_install_at" -ne 0 ]; then
        problem CUST3109 error "upgrade: the old version's uninstall phase ran after the new version's install phase: it undoes what the new version's installer did; schedule RemoveExistingProducts before the install phase (after InstallValidate or InstallInitialize)"
      fi
    fi
  done <"$work/phases.tsv"
  if [ -n "$disabled" ]; then
    local kept
    kept=$(awk -F '\t' '$1 == "failed-install"' "$work/left.tsv" | wc -l)
    problem CUST3111 note "failed-install: the package sets $disabled, so the engine runs no rollback or commit phase: an install that fails keeps what it made ($kept file(s), folder(s) or key(s) left here)" \
      "${ran_anyway:+Wine's: Wine's msiexec ran $ran_anyway all the same; Windows runs no rollback or commit action with rollback disabled}"
  fi
  # A failed install must schedule and run its rollback phases.
  if [ -z "$disabled" ] && grep -q '^failed-install	[^0]' "$work/scenarios.tsv"; then
    local rollback
    while IFS=$'\t' read -r rollback type; do
      [ $((type & 0x700)) -eq $((0x500)) ] || continue
      scheduled "$rollback" || continue
      awk -F '\t' -v a="$rollback" '$1 == "failed-install" && $2 == a { found = 1 } END { exit !found }' "$work/phases.tsv" ||
        problem CUST3106 error "failed-install: the rollback phase $(shown "$rollback") was scheduled but did not run"
    done <"$work/actions.tsv"
  fi
  local kind
  while IFS=$'\t' read -r name kind item; do
    if configuration_file "$item"; then
      problem CUST3105 error "$name: a configuration file left: $(shown "$item")"
    elif [ -n "$disabled" ] && [ "$name" = failed-install ]; then
      :  # kept without rollback, as the note says
    elif grep -qxF "$name	$item" "$work/wine-left.tsv"; then
      problem CUST3104 warning "$name: left the $kind $(shown "$item")" "$WINE_FOLDERS"
    else
      problem CUST3104 error "$name: left the $kind $(shown "$item")"
    fi
  done <"$work/left.tsv"
}
# The phases of a scenario, in order: action, /action= word, result, * before ManagedInstall.
phases_line() {
  local s action word code reached line=''
  while IFS=$'\t' read -r s action word _ _ _ _ _ code reached; do
    [ "$s" = "$1" ] || continue
    line+="${line:+, }$(shown "$action") $(shown "$word") $(result_shown "$code")$([ "$reached" = yes ] || echo '*')"
  done <"$work/phases.tsv"
  printf '%s' "$line"
}
assemblies_shown() {
  local item list=''
  while IFS= read -r item; do
    case $item in
      *' '*) list+="${list:+, }${item%% *} $(shown "${item#* }")" ;;
      *) list+="${list:+, }$(shown "$item")" ;;
    esac
  done < <(tr ';' '\n' <<<"$1")
  printf '%s' "$list"
}
reached_text() { [ "$1" = yes ] && printf ' (ManagedInstall'"'"'s result)' || printf ' before ManagedInstall (the DLL'"'"'s own failure: no configuration file folder, framework or InstallUtilLib.dll)'; }
first_failure() {
  local action word code reached
  IFS=$'\t' read -r action word code reached < <(awk -F '\t' -v s="$1" '
    $1 == s && $9 != "0" { print $2 "\t" $3 "\t" $9 "\t" $10; exit }' "$work/phases.tsv") || return 0
  printf ': %s ended with %s%s' "$(phase_shown "$action" "$word")" "$(result_shown "$code")" \
    "$([ "$reached" = yes ] || echo ' before ManagedInstall')"
}
# An action and its /action= word, as a line names them.
phase_shown() { printf '%s (/action=%s)' "$(shown "$1")" "$(shown "$2")"; }
# A phase's result: a number as it is, anything else the stand-ins' record holds, shown.
result_shown() { if [[ $1 =~ ^-?[0-9]+$ ]]; then printf '%s' "$1"; else shown "$1"; fi; }
# The action a scenario's msiexec was running when its time ran out.
running_in() {
  local action
  action=$(awk -F '\t' -v s="$1" '$1 == s { print $2 }' "$work/hung.tsv")
  if [ -n "$action" ]; then shown "$action"; else printf 'no action yet'; fi
}
# Whether the failing install's log shows the action scheduled (before the script ran).
scheduled() {
  tr -d '\r' <"$work/failed/drive_c/try/failed-install.log" |
    awk -v a="$1" '/^Action start [0-9:]*: (InstallFinalize|InstallExecute|InstallExecuteAgain)\.$/ { exit !found } $0 ~ "^Action start [0-9:]*: " a "\\.$" { found = 1 } END { exit !found }'
}
# Whether PATH is the last argument of a phase's action data: its configuration file.
configuration_file() {
  awk -F '\t' -v p="$1" '{ d = $5; sub(/ *$/, "", d); n = split(d, q, "\""); if (n >= 3 && q[n - 1] == p) found = 1 } END { exit !found }' "$work/phases.tsv"
}

# A JSON string for any text: every control character escaped, bytes that are no UTF-8 taken
# one a character.
json_text() {
  printf '%s' "$1" | perl -0777 -pe 'utf8::decode($_); s/["\\]/\\$&/g;
    s/[\x00-\x1f\x7f\x{2028}\x{2029}]/sprintf("\\u%04x", ord $&)/ge; $_ = qq("$_"); utf8::encode($_)'
}

report_json() {
  local name result seconds first=1 p
  printf '{"package":%s,"architecture":%s,"frameworks":%s,"previous":%s,"scenarios":[' \
    "$(json_text "$REPORT_PACKAGE")" "$(json_text "$REPORT_ARCH")" "$(json_text "$REPORT_FRAMEWORKS")" "$(json_text "$REPORT_PREVIOUS")"
  while IFS=$'\t' read -r name result seconds; do
    [ -n "$first" ] || printf ','
    first=''
    printf '{"name":%s,"result":%s,"seconds":%s,"phases":[' "$(json_text "$name")" "$(json_text "$result")" "$seconds"
    local f=1 s action word product data library assembly config code reached
    while IFS=$'\t' read -r s action word product data library assembly config code reached; do
      [ "$s" = "$name" ] || continue
      [ -n "$f" ] || printf ','
      f=''
      printf '{"action":%s,"word":%s,"product":%s,"actionData":%s,"libraryFolder":%s,"installerAssembly":%s,"configuration":%s,"result":%s,"reachedManagedInstall":%s}' \
        "$(json_text "$action")" "$(json_text "$word")" "$(json_text "$product")" "$(json_text "$data")" \
        "$(json_text "$library")" "$(json_text "$assembly")" "$(json_text "$(hex_text "$config")")" \
        "$(json_text "$code")" "$([ "$reached" = yes ] && echo true || echo false)"
    done <"$work/phases.tsv"
    printf '],"left":['
    f=1
    local kind item
    while IFS=$'\t' read -r s kind item; do
      [ "$s" = "$name" ] || continue
      [ -n "$f" ] || printf ','
      f=''
      printf '{"kind":%s,"path":%s}' "$(json_text "$kind")" "$(json_text "$item")"
    done <"$work/left.tsv"
    printf ']}'
  done <"$work/scenarios.tsv"
  printf '],"problems":['
  first=1
  local id level text wine
  while IFS=$'\t' read -r id level text wine; do
    [ -n "$first" ] || printf ','
    first=''
    printf '{"id":%s,"level":%s,"text":%s,"wine":%s}' "$(json_text "$id")" "$(json_text "$level")" \
      "$(json_text "$text")" "$(json_text "${wine#-}")"
  done <"$work/problems.tsv"
  printf '],"summary":%s,"exit":%s,"seconds":%s,"copySeconds":[%s]}\n' "$(json_text "$1")" "$2" "$3" "${4// /,}"
}

# report_end SECONDS JSON-FILE COPY-SECONDS: prints the report and exits with its status.
report_end() {
  problems_find
  local name result s action word product data library assembly config code reached
  echo
  printf '%-16s %-7s %s\n' scenario result "phases (action /action= result; * before ManagedInstall)"
  while IFS=$'\t' read -r name result _; do
    printf '%-16s %-7s %s\n' "$name" "$result" \
      "$(phases_line "$name")"
  done <"$work/scenarios.tsv"
  echo
  echo "Each phase that reached ManagedInstall (the installer assembly's existence is the stand-in's check):"
  while IFS=$'\t' read -r s action word product data library assembly config code reached; do
    [ "$reached" = yes ] || continue
    echo "  $s: $(shown "$action") /action=$(shown "$word"), result $(result_shown "$code"), InstallUtilLib.dll from $(shown "$library")"
    echo "    action data: $(shown "$data")"
    echo "    installer assembly: $(assemblies_shown "$assembly")"
    if [ "$config" != - ] && [ "$config" != missing ]; then
      echo "    configuration file:"
      local text
      while IFS= read -r text || [ -n "$text" ]; do echo "      $(shown "$text")"; done < <(hex_text "$config")
    else
      echo "    configuration file: missing"
    fi
  done <"$work/phases.tsv"
  local kind item
  while IFS=$'\t' read -r s kind item; do echo "Left after $s: $kind $(shown "$item")"; done <"$work/left.tsv"
  echo
  local id level text wine errors=0 warnings=0 origin
  # The origin starts the line, as custact-check's does: written by number where it must be, but
  # not quoted, so that a build log's pattern still reads it.
  origin=$(shown "$(basename "$REPORT_PACKAGE")")
  origin=${origin:1:-1}
  while IFS=$'\t' read -r id level text wine; do
    if [ "$wine" != - ]; then text="$text ($wine)"; fi
    echo "$origin : $level $id: $text"
    case $level in error) errors=$((errors + 1)) ;; warning) warnings=$((warnings + 1)) ;; esac
  done <"$work/problems.tsv"
  local scenarios status=0 summary
  scenarios=$(wc -l <"$work/scenarios.tsv")
  [ "$errors" -eq 0 ] || status=1
  summary="$errors error(s), $warnings warning(s): $scenarios scenario(s) run in $1 s"
  echo "$summary"
  if [ -n "$2" ]; then report_json "$summary" "$status" "$1" "$3" >"$2"; fi
  exit "$status"
}
