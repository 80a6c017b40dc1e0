#!/usr/bin/env bash
# man_width.sh PAGE...
# Each man page, as man shows it in a terminal of 80 columns, has no line
# wider than that, and man has nothing to warn of. Exits 77 (a skip) where
# man is not installed, as on a fresh machine.
set -uo pipefail
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
status=0
for page in "$@"; do
  # In the C locale man writes ASCII, one byte a column.
  shown=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>"$warnings")
  wide=$(awk 'length > 80 { printf "%d: %s\n", NR, $0 }' <<<"$shown")
  if [ -z "$shown" ] || [ -n "$wide" ] || [ -s "$warnings" ]; then
    echo "FAIL: $page at 80 columns:"
    printf '%s\n' "$wide"
    cat "$warnings"
    status=1
  else
    echo "ok: $page fits 80 columns ($(wc -l <<<"$shown") lines)"
  fi
done
exit $status
