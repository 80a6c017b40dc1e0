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

# docs/performance.md's counts against bench/budgets' COUNT, rounded as
# the page says, halves up: a count a line to a whole number, at start-up
# to two significant figures. A table headed "| machine | path |" gives
# counts a line, one headed "| machine | build |" counts at start-up, each
# program in a column; a column of a peer's program is not compared.
programs=" $(sed -n 's/^set(programs \(.*\))$/\1/p' CMakeLists.txt) "
counts=$(awk -v programs="$programs" '
  function round(x, unit) { return sprintf("%d", int(x / unit + 0.5) * unit) }
  FNR == NR && /^[a-z]/ && NF > 8 {
    if ($5 == "line") count["path " $1 " " $3 " " $4] = round($7, 1)
    else count["build " $1 " " $2 " " $4] = round($7, 10 ^ (length(int($7)) - 2))
  }
  FNR == NR || !/^\|/ { heading = ""; next }
  { gsub(/[`,]/, ""); gsub(/ *\| */, "|"); n = split($0, cell, "|") }
  heading == "" { heading = cell[2] == "machine" ? cell[3] : "-"; for (i = 4; i < n; i++) program[i] = cell[i]; next }
  heading == "-" || /^\|-/ { next }
  {
    for (i = 4; i < n; i++) {
      if (cell[i] == "" || !index(programs, " " program[i] " ")) continue
      key = heading " " cell[2] " " cell[3] " " program[i]
      compared++
      if (!(key in count)) print "FAIL: docs/performance.md gives " key ": " cell[i] ", which bench/budgets has no row for"
      else if (cell[i] != count[key]) print "FAIL: docs/performance.md gives " key ": " cell[i] " where bench/budgets gives " count[key]
      else print "ok: docs/performance.md: " key ": " cell[i]
    }
  }
  END { if (!compared) print "FAIL: docs/performance.md gives no count of bench/budgets" }
' bench/budgets docs/performance.md)
echo "$counts"
! grep -q '^FAIL' <<<"$counts" || status=1
exit $status
