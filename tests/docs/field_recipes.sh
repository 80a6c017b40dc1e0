#!/usr/bin/env bash
# field_recipes.sh BIN_DIR SOURCE_DIR
# The recipes of docs/fields.md, run as the page writes them, on tables
# with a header, a quoted comma, doubled quotes, a newline in a quoted
# field, CRLF line ends, an empty field, UTF-8 in another field and no
# final newline, each output checked by a reader other than the recipe's.
# A byte of 0x80 or above in a value to seal must stop each recipe with a
# message and no output file; the page's join must find each order's
# user. Exits 77 (a skip) where python3 or jq is missing.
set -euo pipefail
for tool in python3 jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (tests/run installs it on Debian)"; exit 77; }
done
bin_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
page=$source_dir/docs/fields.md
export PATH="$bin_dir:$PATH" LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$source_dir/docs" docs
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# recipe TEXT: the page's first indented block that holds TEXT.
recipe() {
  awk -v text="$1" '/^    / { block = block substr($0, 5) "\n"; next }
    index(block, text) { printf "%s", block; exit } { block = "" }' "$page"
}

# check FORMAT IN OUT HEX FIELD...: python3 reads IN and OUT, TSV as lines
# split at tabs and CSV with its csv module, and compares them.
check() {
  python3 - "$@" <<'EOF' || fail "$1 recipe on $2 (hex: ${4:-no})"
import csv, subprocess, sys
form, source, sealed, hex_values, fields = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
def rows(path):
    with open(path, newline="", encoding="latin-1") as f:
        if form == "csv":
            return list(csv.reader(f, strict=True))
        return [line.rstrip("\n").split("\t") for line in f.read().removesuffix("\n").split("\n")]
before, after = rows(source), rows(sealed)
assert len(before) == len(after), f"{len(before)} rows, then {len(after)}"
columns = [int(f) - 1 if f.isdigit() else before[0].index(f) for f in fields]
for n, (old, new) in enumerate(zip(before, after)):
    assert len(old) == len(new), f"row {n + 1}: {len(old)} fields, then {len(new)}"
    for c, (a, b) in enumerate(zip(old, new)):
        if c not in columns or n == 0 or a == "":
            assert a == b, f"row {n + 1}, field {c + 1}: {a!r} became {b!r}"
            continue
        value = a.encode("latin-1")
        line = (value.hex().encode() if hex_values else value) + b"\n"
        expected = subprocess.run(["fixseal", "7"], input=line, capture_output=True, check=True).stdout
        assert b == expected.decode("latin-1").removesuffix("\n"), f"row {n + 1}: {b!r}, not {expected!r}"
EOF
}

# check_jsonl IN OUT: jq reads both: the same lines, the same but for
# .email, and each non-empty .email string sealed.
check_jsonl() {
  [ "$(jq -c 'del(.email)' "$1")" = "$(jq -c 'del(.email)' "$2")" ] || fail "jsonl recipe: other fields changed"
  jq -r 'if (.email | type) == "string" and .email != "" then "S\t" + .email else "K\t" + (.email | tojson) end' "$1" |
    while IFS=$'\t' read -r kind value; do
      if [ "$kind" = S ]; then printf '%s\n' "$value" | fixseal 7 | jq -R -c .; else echo "$value"; fi
    done >expected.email
  jq -c .email "$2" | cmp -s - expected.email || fail "jsonl recipe: .email not as fixseal seals it"
}

# The tables.
printf 'id\temail\tnote\r\n1\ta@x.org\tsaid "hi, there"\r\n2\t\tzo\303\253\r\n3\tb\\y\t' >users.tsv
printf 'id,email,note,city\r\n1,a@x.org,"hi, there",Paris\r\n2,,"say ""x""",\r\n3,b@y.org,"two\r\nlines",K\303\266ln\r\n4,c@z.org,,Rome' >users.csv
printf '%s\r\n%s\n%s\n%s\n%s' '{"id":1,"email":"a@x.org","note":"say \"x\"\nthen go","n":1.50}' '{"id":2,"email":"","city":"K\u00f6ln"}' \
  '{"id":3,"email":null,"big":123456789012345678901}' '{"id":4}' '{"id":5,"email":"c@z.org","note":"zoë"}' >users.jsonl
printf 'user\tname\n000001\tann\n000010\tbob\n000002\tcy\n' >users-join.tsv
printf 'order\tuser\titem\n1\t000010\tpen\n2\t000001\tink\n3\t000010\tpad\n4\t000002\tcup\n' >orders.tsv

run() { bash -c "$1" || fail "the recipe failed: $1"; }
tsv=$(recipe 'docs/fields/seal-tsv users.tsv')
csv=$(recipe 'docs/fields/seal-csv users.csv')
jsonl=$(recipe 'docs/fields/seal-jsonl users.jsonl')
hex=$(recipe 'docs/fields/seal-csv --hex')
join=$(recipe 'docs/fields/seal-tsv orders.tsv')
run "$tsv" && check tsv users.tsv users.sealed.tsv '' 2
run "$csv" && check csv users.csv users.sealed.csv '' email
run "$jsonl" && check_jsonl users.jsonl users.sealed.jsonl
# More fields than one, and --hex on a value in UTF-8.
run "${csv/ email/ id email}" && check csv users.csv users.sealed.csv '' id email
sed -i 's/c@z.org/c@z\xc3\xb6.org/' users.csv users.jsonl
sed -i 's/b\\y/b\xc3\xb6y/' users.tsv
run "$hex" && check csv users.csv users.sealed.csv hex email
run "${hex/seal-csv --hex users.csv users.sealed.csv 7 email/seal-tsv --hex users.tsv users.sealed.tsv 7 2}" &&
  check tsv users.tsv users.sealed.tsv hex 2

# The stop: now a sealed value holds a byte of 0x80 or above.
for command in "$tsv" "$csv" "$jsonl"; do
  rm -f users.sealed.*
  if bash -c "$command" 2>message; then fail "no stop: $command"; fi
  grep -q -E '(row|line) [45]' message || fail "no row named: $command: $(cat message)"
  [ -z "$(ls users.sealed.* 2>/dev/null)" ] || fail "an output file is left: $command"
done

# The join: each order gets its user's name.
mv users-join.tsv users.tsv
joined=$(bash -c "$join") || fail "the join failed"
[ "$(cut -f4 <<<"$joined")" = "$(printf 'name\nbob\nann\nbob\ncy')" ] || fail "the join: $joined"
[ "$failed" -eq 0 ] && echo "ok: the recipes of $page"
exit "$failed"
