#!/usr/bin/env bash
# The programs on the processors users have, emulated by qemu-user. On
# each, every run must give the bytes, messages and status of the native
# run, from a file and from a pipe, and where the programs have their
# symbols, they must take the line path the model's features allow:
# qemu's log of the code it translated names the clone of the line loop
# that ran.
#
#   processors.sh MODE MAKE_CORPUS NATIVE_DIR SOURCE_DIR WORK_DIR [RELEASE_DIR]
#
# MODE x86_64 runs the programs in NATIVE_DIR on older x86-64 models;
# cross builds the programs for arm64 and s390x with Debian's cross
# compilers, linked statically, and runs those. MODE archives runs the
# programs of every archive in RELEASE_DIR (packaging/release), x86_64
# natively and the others under qemu; twin runs the x86_64 archive's
# programs on the x86-64 models, by their unstripped builds, which
# packaging/release leaves in build/dist/x86_64 and which must strip to
# the archive's bytes. Exits 77 (a skip) where qemu-user or a cross
# compiler is missing, unless SEAL_FILTERS_REQUIRE_QEMU is set, as CI sets it.
set -euo pipefail
mode=$1 make_corpus=$2 native=$3 source_dir=$4 work=$5 release_dir=${6:-}

# machine, qemu's model, the path the programs must take, what the model has
models='
x86_64   qemu64       baseline  SSE2 and SSE3, nothing later
x86_64   Nehalem      baseline  SSE4.2, no AVX
x86_64   SandyBridge  baseline  AVX, no AVX2
x86_64   Haswell      avx2      AVX2, no AVX-512 in qemu
aarch64  max          baseline  plain C++
s390x    max          baseline  plain C++, big-endian
'
# name triplet qemu link long, for each machine a release has programs for.
targets=$(grep -v -e '^#' -e '^$' "$source_dir/packaging/targets")

skip() {
  if [ -n "${SEAL_FILTERS_REQUIRE_QEMU:-}" ]; then
    echo "FAIL: $1"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
case "$mode" in
  x86_64 | twin) machines=x86_64 ;;
  cross) machines='aarch64 s390x' ;;
  archives) machines=$(awk '$1 != "x86_64" { print $3 }' <<<"$targets") ;;
  *) echo "processors.sh: no mode $mode" >&2; exit 2 ;;
esac
for machine in $machines; do
  command -v "qemu-$machine" >/dev/null || skip "no qemu-$machine (Debian: qemu-user)"
  if [ "$mode" = cross ]; then
    command -v "$machine-linux-gnu-g++" >/dev/null || skip "no $machine-linux-gnu-g++ (Debian: g++-$machine-linux-gnu)"
  fi
done

rm -rf "$work"
mkdir -p "$work/in" "$work/native"
"$make_corpus" words 2000 >"$work/in/words"
# Every byte value but the newline, zero bytes among them.
"$make_corpus" binary 300 >"$work/in/binary"
for length in 126 127 128 129 130; do
  head -c "$length" /dev/zero | tr '\0' 'x'
  printf '\n'
done >"$work/in/around_a_block"
printf 'crlf\r\n' >>"$work/in/around_a_block"
# Longer than the input buffer, then a last line without a newline.
{ "$make_corpus" long 300000; printf 'end'; } >"$work/in/long_line"
: >"$work/in/empty"
keys='0 42 -1 4294967338'
# Where long has 32 bits, 4294967338 saturates to this key (see the README).
saturated=2147483647
programs='stepseal stepopen fixseal'

# run OUT PROGRAM_COMMAND... < input: stdout, stderr (less qemu's own
# warnings about features it does not emulate) and status in OUT.*
run() {
  local out=$1 status=0
  shift
  "$@" >"$out.stdout" 2>"$out.stderr" || status=$?
  grep -v "^qemu-[a-z0-9_]*: warning: TCG doesn't support requested feature" "$out.stderr" >"$out.err" || true
  echo "$status" >"$out.status"
}
for program in $programs; do
  run "$work/native/$program.usage" "$native/$program"
  for input in "$work"/in/*; do
    for key in $keys $saturated; do
      run "$work/native/$program.$key.${input##*/}" "$native/$program" "$key" <"$input"
    done
  done
done

failures=0
machines_run=0
same_as_native() { # same_as_native NAME: the run in $work/run.* against native NAME
  local name=$1 part
  for part in stdout err status; do
    if ! cmp -s "$work/run.$part" "$work/native/$name.$part"; then
      # The first few of a machine tell enough.
      [ $((failures - failures_before)) -ge 3 ] ||
        echo "FAIL: $label: $name ($how): $part differs from the native run's"
      failures=$((failures + 1))
      return
    fi
  done
}

# check LABEL BUILT_DIR PATH LONG_BITS [QEMU...]: every run of the
# programs in BUILT_DIR, under QEMU where it is given, as the native run;
# and where PATH is not -, the line path they take.
check() {
  label=$1
  local built=$2 path=$3 long_bits=$4 runs=0 failures_before=$failures program input key expected_key took
  shift 4
  for program in $programs; do
    how='no argument'
    run "$work/run" "$@" "$built/$program"
    same_as_native "$program.usage"
    runs=$((runs + 1))
    for input in "$work"/in/*; do
      for key in $keys; do
        expected_key=$key
        [ "$long_bits" = 64 ] || [ "$key" != 4294967338 ] || expected_key=$saturated
        how="key $key, from a file"
        run "$work/run" "$@" "$built/$program" "$key" <"$input"
        same_as_native "$program.$expected_key.${input##*/}"
        runs=$((runs + 1))
      done
      how="key 42, from a pipe"
      run "$work/run" "$@" "$built/$program" 42 < <(cat "$input")
      same_as_native "$program.42.${input##*/}"
      runs=$((runs + 1))
    done
    [ "$path" != - ] || continue
    # The clones of the line loop are run_lines_baseline, run_lines_avx2
    # and run_lines_avx512; the log names each function it enters.
    "$@" -d in_asm -D "$work/translated.log" "$built/$program" 42 <"$work/in/words" >/dev/null 2>&1 || true
    took=$(grep -o 'run_lines_\(baseline\|avx2\|avx512\)' "$work/translated.log" | sort -u | tr '\n' ' ') || true
    if [ "$took" != "run_lines_$path " ]; then
      echo "FAIL: $label: $program took ${took:-no line loop that the log names} instead of run_lines_$path"
      failures=$((failures + 1))
    fi
  done
  machines_run=$((machines_run + 1))
  if [ "$failures" -gt "$failures_before" ]; then
    echo "FAIL: $label: $((failures - failures_before)) runs or paths not as they should be"
  else
    echo "$label: ${path/#-/any} path; $runs runs, each as the native run"
  fi
}

# The release's programs, unpacked; for twin, the x86_64 archive's
# unstripped builds, once each is shown to strip to the archive's bytes.
if [ "$mode" = archives ] || [ "$mode" = twin ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
  mkdir -p "$work/unpacked"
  while read -r name _ qemu _ long_bits; do
    [ "$mode" = archives ] || [ "$name" = x86_64 ] || continue
    archive=$release_dir/seal-filters-$version-$name-linux.tar.gz
    [ -f "$archive" ] || { echo "FAIL: no $archive"; exit 1; }
    tar -xzf "$archive" -C "$work/unpacked"
    bin=$work/unpacked/seal-filters-$version-$name-linux/bin
    if [ "$mode" = twin ]; then
      twin=$release_dir/../build/dist/$name
      for program in $programs; do
        strip -o "$work/stripped" "$twin/$program" &&
          cmp -s "$work/stripped" "$bin/$program" || { echo "FAIL: $twin/$program does not strip to the archive's"; exit 1; }
      done
      echo "the unstripped builds in $twin strip to the archive's programs"
      continue
    fi
    if [ "$name" = x86_64 ]; then
      check "$name archive, natively" "$bin" - "$long_bits"
    else
      check "$name archive, under qemu-$qemu" "$bin" - "$long_bits" "qemu-$qemu"
    fi
  done <<<"$targets"
fi

if [ "$mode" != archives ]; then
  while read -r machine model path features; do
    [ -n "$machine" ] || continue
    case "$mode/$machine" in x86_64/x86_64 | twin/x86_64 | cross/aarch64 | cross/s390x) ;; *) continue ;; esac
    built=$native
    if [ "$mode" = twin ]; then
      built=$release_dir/../build/dist/x86_64
    elif [ "$machine" != x86_64 ]; then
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
fi

case "$mode" in
  archives) expected=$(wc -l <<<"$targets") ;;
  *) expected=$(grep -c -E "^($(tr ' ' '|' <<<"$machines")) " <<<"$models") ;;
esac
[ "$machines_run" -eq "$expected" ] || { echo "FAIL: $machines_run of $expected machines ran"; exit 1; }
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
