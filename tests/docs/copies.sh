#!/usr/bin/env bash
# copies.sh SOURCE_DIR
# Facts the documents repeat from their one home, each compared with it:
# a change at home that leaves a copy stale fails here, naming both.
set -uo pipefail
cd "$1" || exit 1
status=0
# same WHAT HOME_VALUE COPY_FILE COPY_VALUE...: every value the copy
# gives is the home's (and it gives one).
same() {
  local what=$1 home=$2 file=$3 copy
  shift 3
  for copy in "${@:-none}"; do
    if [ "$copy" = "$home" ]; then
      echo "ok: $file: $what $copy"
    else
      echo "FAIL: $file gives $what $copy where its home gives $home"
      status=1
    fi
  done
}
words=(zero one two three four five six seven eight nine ten eleven twelve)
numbers=$(IFS='|' && echo "${words[*]}")

readme=$(tr -s ' \n' '  ' <README.md)
machines=$(grep -c -v -e '^#' -e '^$' packaging/targets)
mapfile -t copies < <(grep -o -E "\b($numbers) machines\b" <<<"$readme" | cut -d' ' -f1)
same "the machines of packaging/targets:" "${words[$machines]}" README.md "${copies[@]}"
debs=$(awk '!/^#/ && NF && $6 != "-" { print $6 }' packaging/targets | paste -s -d' ')
mapfile -t copies < <(grep -o -E 'Ubuntu for [a-z0-9]+( or [a-z0-9]+)*' <<<"$readme" | sed 's/^Ubuntu for //; s/ or / /g')
same "the packages' machines of packaging/targets:" "$debs" README.md "${copies[@]}"

presets=$(grep -A2 '"cmakeMinimumRequired"' CMakePresets.json | grep -o -E '[0-9]+' | paste -s -d.)
least=$(grep -o -E '^cmake_minimum_required\(VERSION [0-9]+\.[0-9]+' CMakeLists.txt | cut -d' ' -f2)
mapfile -t copies < <(grep -o -E 'CMake [0-9.]+ or later; [0-9.]+ without the presets' <<<"$readme" | awk '{ print $2 "/" $5 }')
same "the CMake of the presets and of CMakeLists.txt:" "$presets/$least" README.md "${copies[@]}"

level=$(grep -o -E '_FORTIFY_SOURCE=[0-9]+' cmake/CompilerFlags.cmake)
mapfile -t copies < <(grep -o -E '`-D_FORTIFY_SOURCE=[0-9]+`, in every configuration' docs/packaging.md | cut -d'`' -f2)
same "the level of cmake/CompilerFlags.cmake:" "-D$level" docs/packaging.md "${copies[@]}"
# The toolchains of .ci/toolchains' list, oldest first: the oldest GCC,
# and the count of versions with the oldest and newest GCC and CMake.
mapfile -t toolchains < <(sed -n "/^toolchains='$/,/^'$/p" .ci/toolchains | awk 'NF == 4 { print "GCC " $3 " with CMake " $4 }')
mapfile -t copies < <(grep -o -E 'GCC [0-9]+ or later' <<<"$readme" | cut -d' ' -f2)
same "the oldest GCC of .ci/toolchains:" "$(cut -d' ' -f2 <<<"${toolchains[0]:-none}")" README.md "${copies[@]}"
range="${words[${#toolchains[@]}]} Debian versions, from ${toolchains[0]:-none} to ${toolchains[-1]:-none}"
mapfile -t copies < <(tr -s ' \n' '  ' <docs/packaging.md | grep -o -E '[a-z]+ Debian versions, from GCC [0-9]+ with CMake [0-9]+\.[0-9]+ to GCC [0-9]+ with CMake [0-9]+\.[0-9]+')
same "the toolchains of .ci/toolchains:" "$range" docs/packaging.md "${copies[@]}"

# docs/performance.md's counts against bench/budgets' COUNT, rounded as the
# page says, halves up: a count a line to a whole number, a count at
# start-up to two significant figures. A table headed "machine", "path"
# holds counts a line by (machine, path, program); one headed "machine"
# and builds, counts at start-up by (machine, build), the same for each
# program. Columns of other programs (a peer's) are not the budgets'.
programs=" $(sed -n 's/^set(programs \(.*\))$/\1/p' CMakeLists.txt) "
counts=$(awk -v programs="$programs" '
  function whole(x) { return sprintf("%d", int(x + 0.5)) }
  function two_figures(x, unit) { unit = 10 ^ (length(int(x)) - 2); return sprintf("%d", int(x / unit + 0.5) * unit) }
  function cell(text) { gsub(/[`,]/, "", text); gsub(/^ +| +$/, "", text); return text }
  function compare(what, key, copy) {
    compared++
    if (!(key in count)) {
      print "FAIL: docs/performance.md gives " what " " copy ", which bench/budgets has no row for"
    } else if (copy != count[key]) {
      print "FAIL: docs/performance.md gives " what " " copy " where bench/budgets gives " count[key]
    } else {
      print "ok: docs/performance.md: " what " " copy
    }
  }
  FNR == NR {
    if ($0 ~ /^#/ || NF < 9) next
    if ($5 == "line") count["line " $1 " " $3 " " $4] = whole($7)
    if ($5 == "start-up") count["start-up " $1 " " $2 " " $4] = two_figures($7)
    next
  }
  !/^\|/ { table = ""; next }
  /^\|[-|]+$/ { next }
  {
    n = split($0, cells, "|")
    for (i = 2; i < n; i++) cells[i - 1] = cell(cells[i])
    n -= 2
    if (table == "") {
      table = "other"
      if (cells[1] == "machine") {
        table = cells[2] == "path" ? "line" : "start-up"
        # A build is named in brackets after its words.
        for (i = 1; i <= n; i++) {
          header[i] = cells[i]
          if (match(header[i], /\([^)]*\)$/)) header[i] = substr(header[i], RSTART + 1, RLENGTH - 2)
        }
      }
      next
    }
    machine = cells[1]
    if (table == "line") {
      for (i = 3; i <= n; i++)
        if (cells[i] != "" && index(programs, " " header[i] " "))
          compare("a line, " machine " " cells[2] " " header[i] ":", "line " machine " " cells[2] " " header[i], cells[i])
    } else if (table == "start-up") {
      for (i = 2; i <= n; i++) {
        if (cells[i] == "") continue
        split(substr(programs, 2), names, " ")
        for (p in names)
          compare("at start-up, " machine " " header[i] " " names[p] ":", "start-up " machine " " header[i] " " names[p], cells[i])
      }
    }
  }
  END { if (!compared) print "FAIL: docs/performance.md: no table of counts to compare with bench/budgets" }
' bench/budgets docs/performance.md)
echo "$counts"
! grep -q '^FAIL' <<<"$counts" || status=1
exit $status
