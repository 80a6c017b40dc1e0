# Sourced by the tests that run the programs somewhere else (under qemu,
# in another root, from a release) against the native build: the inputs,
# the native runs, and check, which runs the others and compares. Needs
# work, make_corpus and native set; sets failures and machines_run.

# The processor models: machine, qemu's model, the path the programs must
# take, what the model has. The x86-64 ones run the build here too; every
# one runs a release's programs for its machine.
models='
x86_64   qemu64       baseline  SSE2 and SSE3, nothing later
x86_64   Nehalem      baseline  SSE4.2, no AVX
x86_64   SandyBridge  baseline  AVX, no AVX2
x86_64   Haswell      avx2      AVX2, no AVX-512 in qemu
i686     pentium3     baseline  no SSE2: words
i686     n270         vectors   SSE2
armhf    cortex-r5f   baseline  no NEON: words
armhf    cortex-a7    vectors   NEON
s390x    qemu,vx=off,vxeh=off  baseline  no vector facility: words
s390x    qemu         vectors   the vector facility, in qemu 7.2 by default
s390x    max          vectors   the vector facility and its later extensions
ppc64le  power8e      baseline  VSX
riscv64  rv64         baseline  rv64gc: words
'

# need_qemu MACHINE: a skip (exit 77) where qemu-MACHINE is missing, a
# failure where SEAL_FILTERS_REQUIRE_QEMU is set, as CI sets it.
need_qemu() {
  command -v "qemu-$1" >/dev/null && return
  [ -z "${SEAL_FILTERS_REQUIRE_QEMU:-}" ] || { echo "FAIL: no qemu-$1 (Debian: qemu-user)"; exit 1; }
  echo "skipped: no qemu-$1 (Debian: qemu-user)"
  exit 77
}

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
# A folder as standard input: a read error.
mkdir "$work/in/folder"
keys='0 42 -1 4294967338'
# Where long has 32 bits, 4294967338 saturates to this key (see the man pages).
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
      [ -f "$input" ] || continue
      how="key 42, from a pipe"
      run "$work/run" "$@" "$built/$program" 42 < <(cat "$input")
      same_as_native "$program.42.${input##*/}"
      runs=$((runs + 1))
    done
    [ "$path" != - ] || continue
    # The clones of the line loop are run_lines_baseline, run_lines_avx2,
    # run_lines_avx512 and run_lines_vectors; the log names each function
    # it enters.
    "$@" -d in_asm -D "$work/translated.log" "$built/$program" 42 <"$work/in/words" >/dev/null 2>&1 || true
    took=$(grep -o 'run_lines_\(baseline\|avx2\|avx512\|vectors\)' "$work/translated.log" | sort -u | tr '\n' ' ') || true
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
