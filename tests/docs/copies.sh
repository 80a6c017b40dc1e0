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
exit $status
