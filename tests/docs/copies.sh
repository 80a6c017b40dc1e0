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

machines=$(grep -c -v -e '^#' -e '^$' packaging/targets)
mapfile -t copies < <(tr -s ' \n' '  ' <README.md | grep -o -E "\b($numbers) machines\b" | cut -d' ' -f1)
same "the machines of packaging/targets:" "${words[$machines]}" README.md "${copies[@]}"

level=$(grep -o -E '_FORTIFY_SOURCE=[0-9]+' cmake/CompilerFlags.cmake)
mapfile -t copies < <(grep -o -E '`-D_FORTIFY_SOURCE=[0-9]+`, in every configuration' docs/packaging.md | cut -d'`' -f2)
same "the level of cmake/CompilerFlags.cmake:" "-D$level" docs/packaging.md "${copies[@]}"
exit $status
