#!/usr/bin/env bash
# The programs on older x86-64 processors, emulated by qemu-user. On each
# model, every run must give the bytes, messages and status of the native
# run, from a file and from a pipe, and the programs must take the line
# path the model's features allow: qemu's log of the code it translated
# names the clone of the line loop that ran. (A release's checks run its
# programs for the other machines.)
#
#   processors.sh MAKE_CORPUS NATIVE_DIR WORK_DIR
#
# Exits 77 (a skip) where qemu-user is missing, unless
# SEAL_FILTERS_REQUIRE_QEMU is set, as CI sets it.
set -euo pipefail
make_corpus=$1 native=$2 work=$3
rm -rf "$work"
# shellcheck source=tests/emulated/runs.sh
. "$(dirname "$0")/runs.sh"
need_qemu x86_64

while read -r machine model path features; do
  [ "$machine" = x86_64 ] || continue
  check "$machine $model ($features)" "$native" "$path" 64 "qemu-$machine" -cpu "$model"
  # No model has AVX-512: a build forced to it must refuse to run.
  how='forced to AVX-512'
  run "$work/run" "qemu-$machine" -cpu "$model" "$native/avx512/stepseal" 42 </dev/null
  if [ "$(cat "$work/run.status")" != 1 ] || [ "$(cat "$work/run.err")" != 'stepseal: line path not available on this processor' ]; then
    echo "FAIL: $label: a build forced to AVX-512 ran, or failed other than by refusing"
    failures=$((failures + 1))
  fi
done <<<"$models"

expected=$(grep -c '^x86_64 ' <<<"$models")
[ "$machines_run" -eq "$expected" ] || { echo "FAIL: $machines_run of $expected models ran"; exit 1; }
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
