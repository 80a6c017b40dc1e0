#!/usr/bin/env bash
# The programs on the processors users have, emulated by qemu-user. On
# each, every run must give the bytes, messages and status of the native
# run, from a file and from a pipe, and where the programs have their
# symbols, they must take the line path the model's features allow:
# qemu's log of the code it translated names the clone of the line loop
# that ran.
#
#   processors.sh MODE MAKE_CORPUS NATIVE_DIR SOURCE_DIR WORK_DIR
#
# MODE x86_64 runs the programs in NATIVE_DIR on older x86-64 models;
# cross builds the programs for arm64 and s390x with Debian's cross
# compilers, linked statically, and runs those. Exits 77 (a skip) where
# qemu-user or a cross compiler is missing, unless SEAL_FILTERS_REQUIRE_QEMU
# is set, as CI sets it.
set -euo pipefail
mode=$1 make_corpus=$2 native=$3 source_dir=$4 work=$5
case "$mode" in
  x86_64) machines=x86_64 ;;
  cross) machines='aarch64 s390x' ;;
  *) echo "processors.sh: no mode $mode" >&2; exit 2 ;;
esac
rm -rf "$work"
# shellcheck source=tests/emulated/runs.sh
. "$(dirname "$0")/runs.sh"
# shellcheck disable=SC2086
need_qemu $machines
for machine in $machines; do
  if [ "$mode" = cross ] && ! command -v "$machine-linux-gnu-g++" >/dev/null; then
    [ -z "${SEAL_FILTERS_REQUIRE_QEMU:-}" ] || { echo "FAIL: no $machine-linux-gnu-g++"; exit 1; }
    echo "skipped: no $machine-linux-gnu-g++ (Debian: g++-$machine-linux-gnu)"
    exit 77
  fi
done

while read -r machine model path features; do
  [ -n "$machine" ] || continue
  case "$mode/$machine" in x86_64/x86_64 | cross/aarch64 | cross/s390x) ;; *) continue ;; esac
  built=$native
  if [ "$machine" != x86_64 ]; then
    built=$work/build-$machine
    cmake -S "$source_dir" -B "$built" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$machine" \
      -DCMAKE_CXX_COMPILER="$machine-linux-gnu-g++" -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=OFF >"$work/build-$machine.log" 2>&1 &&
      cmake --build "$built" -j 2 --target $programs >>"$work/build-$machine.log" 2>&1 ||
      { cat "$work/build-$machine.log"; echo "FAIL: $machine: the cross build failed"; exit 1; }
  fi
  check "$machine $model ($features)" "$built" "$path" 64 "qemu-$machine" -cpu "$model"
  # No model has AVX-512: a build forced to it must refuse to run.
  if [ "$mode" = x86_64 ]; then
    how='forced to AVX-512'
    run "$work/run" "qemu-$machine" -cpu "$model" "$native/avx512/stepseal" 42 </dev/null
    if [ "$(cat "$work/run.status")" != 1 ] || [ "$(cat "$work/run.err")" != 'stepseal: line path not available on this processor' ]; then
      echo "FAIL: $label: a build forced to AVX-512 ran, or failed other than by refusing"
      failures=$((failures + 1))
    fi
  fi
done <<<"$models"

expected=$(grep -c -E "^($(tr ' ' '|' <<<"$machines")) " <<<"$models")
[ "$machines_run" -eq "$expected" ] || { echo "FAIL: $machines_run of $expected machines ran"; exit 1; }
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
