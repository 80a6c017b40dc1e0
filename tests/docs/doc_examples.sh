#!/usr/bin/env bash
# doc_examples.sh BIN_DIR SOURCE_DIR MAN_DIR
# Runs the examples of README.md, docs/*.md and the man pages in MAN_DIR,
# as the build makes them, with the programs in BIN_DIR first on the PATH, and
# compares what each prints with what the document shows, byte for byte.
#
# An example is a code block (in markdown an indented block, in a man page
# an .EX/.EE block) whose first line begins with "$ ": each line that
# begins so is a command, and the other lines are the output shown,
# standard output and error together. Blocks without such a line show
# commands alone and are no examples. An example runs in a fresh folder,
# its commands one after another in one bash, in the C locale, with no
# input and a time limit. In a man page the roff escapes are read by the
# table below, and one it lacks fails the test. An example that cannot run
# as shown is marked in the line before it, "<!-- not run: REASON -->" in
# markdown (a blank line may come between), '.\" not run: REASON' in roff:
# it is listed with its reason and left out, where it follows a file with
# tail -f or needs another host (ssh, parallel -S); any other marked
# example fails the test. Fails when no example ran.
# Each example has SEAL_FILTERS_EXAMPLE_SECONDS to end, 60 unless set.
set -uo pipefail
bin_dir=$(cd "$1" && pwd) || exit 1
source_dir=$2
man_dir=$(cd "$3" && pwd) || exit 1
seconds=${SEAL_FILTERS_EXAMPLE_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$source_dir" || exit 1
shopt -s nullglob
documents=(README.md docs/*.md "$man_dir"/*.1)

# Each example N becomes the files N.where (document and line), N.commands
# and N.shown, and N.reason where it is marked not to run.
awk -v work="$work" -v quote="'" '
function fail(message) { fail_at(FILENAME ":" FNR, message) }
function fail_at(where, message) { print "FAIL: " where ": " message; failed = 1 }
# The text a line of an .EX block stands for.
function roff_text(line,   out, at, rest, k, found) {
  out = ""
  while ((at = index(line, "\\")) > 0) {
    out = out substr(line, 1, at - 1)
    rest = substr(line, at)
    found = 0
    for (k = 1; k <= escapes; k++) {
      if (substr(rest, 1, length(escape[k])) == escape[k]) {
        out = out meaning[k]
        line = substr(rest, length(escape[k]) + 1)
        found = 1
        break
      }
    }
    if (!found) {
      fail("an escape this test does not read: " substr(rest, 1, 4))
      line = substr(rest, 2)
    }
  }
  return out line
}
function start_block() { lines = 0; block_at = FILENAME ":" FNR; in_block = 1 }
function end_block(   n, k, commands, shown, file) {
  in_block = 0
  if (lines == 0 || substr(text[1], 1, 2) != "$ ") {
    if (reason != "") {
      fail_at(block_at, "a not-run mark before a block that is no example")
    }
    reason = ""
    return
  }
  n = ++examples
  commands = ""
  shown = ""
  for (k = 1; k <= lines; k++) {
    if (substr(text[k], 1, 2) == "$ ") {
      commands = commands substr(text[k], 3) "\n"
    } else {
      shown = shown text[k] "\n"
    }
  }
  file = work "/" n
  printf "%s", block_at > (file ".where")
  printf "%s", commands > (file ".commands")
  printf "%s", shown > (file ".shown")
  close(file ".where"); close(file ".commands"); close(file ".shown")
  if (reason != "") {
    printf "%s", reason > (file ".reason")
    close(file ".reason")
  }
  reason = ""
}
function end_of_document() {
  if (in_block && !roff) end_block()
  if (in_block || reason != "") {
    fail_at(document, "at its end, " (in_block ? "an .EX block that does not end" : "a not-run mark that no block follows"))
  }
  in_block = 0
  reason = ""
}
BEGIN {
  # roff escape, and the text it stands for in an example.
  escapes = split("\\- \\e \\(aq \\(dq \\(ga \\(ha \\(ti \\(rs \\(at \\&", escape, " ")
  split("- \\ " quote " \" ` ^ ~ \\ @", meaning, " ")
  meaning[escapes] = ""
}
# The end of the document before: a block or a mark left open.
FNR == 1 && NR > 1 { end_of_document() }
FNR == 1 { document = FILENAME; roff = FILENAME ~ /\.[1-9](\.in)?$/; blank_lines = 0; previous_blank = 1 }
# Markdown: indented blocks, blank lines within them kept.
!roff && /^<!-- not run: .* -->$/ {
  if (in_block) end_block()
  reason = substr($0, 15, length($0) - 18)
  previous_blank = 1
  next
}
!roff && /^    / && (in_block || previous_blank) {
  if (!in_block) start_block()
  for (; blank_lines > 0; blank_lines--) { text[++lines] = "" }
  text[++lines] = substr($0, 5)
  previous_blank = 0
  next
}
!roff && /^$/ { previous_blank = 1; if (in_block) blank_lines++; next }
!roff {
  if (in_block) { end_block(); blank_lines = 0 }
  else if (reason != "") { fail("a not-run mark that no block follows"); reason = "" }
  previous_blank = 0
  next
}
# roff: .EX and .EE blocks.
roff && !in_block && /^\.\\" not run: / { reason = substr($0, 14); next }
roff && /^\.EX$/ { start_block(); next }
roff && /^\.EE$/ { end_block(); next }
roff && in_block && (substr($0, 1, 1) == "." || substr($0, 1, 1) == quote) { fail("a request within an example: " $0); next }
roff && in_block { text[++lines] = roff_text($0) }
roff && !in_block && /^\.SH/ && reason != "" { fail("a not-run mark that no block follows"); reason = "" }
END {
  end_of_document()
  exit failed
}' "${documents[@]}" || exit 1

ran=0
not_run=0
failed=0
for ((n = 1; ; n++)); do
  example=$work/$n
  [ -e "$example.where" ] || break
  where=$(cat "$example.where")
  summary=$(<"$example.commands")
  summary=${summary//$'\n'/; }
  if [ -e "$example.reason" ]; then
    # Only what cannot run here may be left out: following a file that
    # never ends, or another host.
    if grep -q -E 'tail -f|ssh |-S [a-z]' "$example.commands"; then
      echo "not run: $where: $(cat "$example.reason"): $summary"
      not_run=$((not_run + 1))
    else
      echo "FAIL: $where: marked not to run, but nothing in it follows a file or needs another host: $summary"
      failed=$((failed + 1))
    fi
    continue
  fi
  folder=$(mktemp -d "$work/folder.XXXXXX")
  # timeout ends the whole pipeline of a command that never ends.
  (cd "$folder" && PATH="$bin_dir:$PATH" LC_ALL=C timeout -k 5 "$seconds" bash "$example.commands" \
    </dev/null >"$example.got" 2>&1)
  status=$?
  ran=$((ran + 1))
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL: $where: $summary: still running after $seconds s, and ended"
    failed=$((failed + 1))
  elif [ "$(cksum <"$example.shown")" = "$(cksum <"$example.got")" ]; then
    echo "ran: $where: $summary"
  else
    echo "FAIL: $where: $summary"
    echo "--- shown"
    cat -A "$example.shown"
    echo "--- printed"
    cat -A "$example.got"
    failed=$((failed + 1))
  fi
done
echo "examples in ${documents[*]}: $ran ran, $failed of them failed; $not_run marked not to run"
[ "$ran" -gt 0 ] || { echo "FAIL: no example ran"; exit 1; }
[ "$failed" -eq 0 ]
