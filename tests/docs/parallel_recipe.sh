#!/usr/bin/env bash
# parallel_recipe.sh MAKE_CORPUS BIN_DIR SOURCE_DIR cores|hosts
# The GNU parallel recipes, run as docs/scaling.md writes them, against
# one run a file: one large file cut into parts, on sixty thousand lines
# with empty lines among them, and many files, one run a file. "cores"
# runs them on this machine, and checks that each man page shows the same
# commands; "hosts" runs them over two ssh hosts, played by a private sshd
# on the loopback address with none of the programs on its PATH, which
# the recipes send from an archive that the test packs as a release's of
# the programs in BIN_DIR. A second run on a smaller file must not take in
# parts of the first. Exits 77 (a skip)
# where parallel is not installed; "hosts" runs only where
# SEAL_FILTERS_TEST_HOSTS is set, as CI sets it, and then needs parallel, sshd
# and rsync.
set -euo pipefail
mode=$4
if [ "$mode" = hosts ] && [ -z "${SEAL_FILTERS_TEST_HOSTS:-}" ]; then
  echo "skipped: this test starts an ssh server on the loopback address; SEAL_FILTERS_TEST_HOSTS=1 asks for it"
  exit 77
fi
if ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
  echo "GNU parallel is not installed"
  [ "$mode" = hosts ] && exit 1
  exit 77
fi
make_corpus=$1
bin_dir=$2
source_dir=$3
export PATH="$bin_dir:$PATH"
work=$(mktemp -d)
sshd_pid=
trap '[ -z "$sshd_pid" ] || kill "$sshd_pid"; rm -rf "$work"' EXIT
status=0

# The recipes: the document's indented block that begins with the mktemp
# line, for stepseal; for hosts, its third line is the document's line
# that names them. The many-files recipe is the document's indented line
# that runs parallel on stepseal, and its line that names hosts. Before
# the hosts' recipes come the document's two lines that unpack a
# release's archive and name its programs' folder.
doc=docs/scaling.md
recipe=$(awk '/^    parts=\$\(mktemp -d\)$/ { on = 1 } on && /^$/ { exit } on { print substr($0, 5) }' "$source_dir/$doc")
hosts_line=$(grep -E '^    \(cd "\$parts" && parallel -k -S ' "$source_dir/$doc" | cut -c5-) || true
files_recipe=$(grep -E '^    parallel stepseal ' "$source_dir/$doc" | cut -c5-) || true
files_hosts_recipe=$(grep -E '^    (RSYNC_OLD_ARGS=1 )?parallel -S ' "$source_dir/$doc" | cut -c5-) || true
unpack=$(grep -E '^    (tar -xzf seal-filters-[^ ]*-linux\.tar\.gz|bin=\$PWD/seal-filters-[^ ]*-linux/bin)$' "$source_dir/$doc" |
  cut -c5-) || true
[ "$(wc -l <<<"$recipe")" -eq 4 ] && [ -n "$hosts_line" ] || { echo "FAIL: no recipe found in $doc"; exit 1; }
[ "$(wc -l <<<"$files_recipe")" -eq 1 ] && [ "$(wc -l <<<"$files_hosts_recipe")" -eq 1 ] &&
  [ -n "$files_recipe" ] && [ -n "$files_hosts_recipe" ] || { echo "FAIL: no many-files recipe found in $doc"; exit 1; }
[ "$(wc -l <<<"$unpack")" -eq 2 ] || { echo "FAIL: no lines that unpack a release's programs in $doc"; exit 1; }
hosts_recipe=$(awk -v line="$hosts_line" 'NR == 3 { print line; next } { print }' <<<"$recipe")
if [ "$mode" = hosts ]; then
  recipe=$hosts_recipe
  files_recipe=$files_hosts_recipe
  printf '%s\n' "$unpack"
fi
printf '%s\n%s\n' "$recipe" "$files_recipe"

# Each man page shows the same lines for its own program, in roff;
# stepopen's walks the blocks over the sealed files.
if [ "$mode" = cores ]; then
  for program in stepseal stepopen fixseal; do
    examples=$(awk '/^\.EX$/ { block = "" ; on = 1; next } /^\.EE$/ { if (block ~ /mktemp|parallel/) printf "%s", block; on = 0 } on { block = block $0 "\n" }' \
      "$source_dir/man/$program.1.in" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g")
    files=${files_recipe//stepseal/$program}
    [ "$program" != stepopen ] || files=${files/"{}.sealed ::: *.txt"/"{}.opened ::: *.sealed"}
    expected=$(printf '%s\n%s' "$files" "${recipe//stepseal/$program}")
    if [ "$examples" = "$expected" ]; then
      echo "ok: the $program man page shows the recipes"
    else
      printf 'FAIL: the %s man page shows other recipes:\n%s\n' "$program" "$examples"
      status=1
    fi
  done
fi

cd "$work"
"$make_corpus" words 60007 >big.txt
[ "$(grep -c '^$' big.txt)" -gt 0 ] || { echo "corpus has no empty lines"; exit 1; }

# On this machine the parts run in reverse order of their numbers: the
# program waits a little on the first part, so output gathered in the
# order the parts end would show.
mkdir wrapped remote
for program in stepseal stepopen fixseal; do
  cat >"wrapped/$program" <<WRAPPER
#!/bin/sh
case \$(readlink /proc/\$\$/fd/0) in */part.000000) sleep 0.5 ;; esac
exec "$bin_dir/$program" "\$@"
WRAPPER
  chmod +x "wrapped/$program"
done
export PATH="$work/wrapped:$PATH"

hosts=
if [ "$mode" = cores ]; then
  :
elif [ -x /usr/sbin/sshd ] && command -v rsync >/dev/null; then
  # The folder the recipes send the program from. As root, each host's
  # commands run in a mount namespace of their own where that folder is
  # hidden, so that a recipe that ran the program from this machine's
  # folder, not the copy sent, fails; elsewhere the hosts see it.
  folder=$(sed -n 's|^tar -xzf \(.*\)\.tar\.gz$|\1|p' <<<"$unpack")
  mkdir -p "$folder"
  [ "$(id -u)" = 0 ] ||
    echo "not root: the hosts see this machine's files, so a recipe that runs the program from here passes too"
  cat >on_host <<SCRIPT
#!/bin/sh
cd $work/remote || exit 1
if [ "\$(id -u)" = 0 ]; then
  exec unshare --mount sh -c 'mount -t tmpfs tmpfs "\$1" && eval "\$SSH_ORIGINAL_COMMAND"' sh "$work/$folder"
fi
eval "\$SSH_ORIGINAL_COMMAND"
SCRIPT
  chmod +x on_host
  ssh-keygen -q -t ed25519 -N '' -f host_key
  ssh-keygen -q -t ed25519 -N '' -f user_key
  cp user_key.pub authorized_keys
  port=$((20000 + RANDOM % 20000))
  cat >sshd_config <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
PasswordAuthentication no
SetEnv PATH=/usr/bin:/bin
# The hosts' own folder, in place of the home folder that other runs
# share: the recipes must leave it empty.
ForceCommand $work/on_host
CONFIG
  for host in host1 host2; do
    cat >>ssh_config <<CONFIG
Host $host
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user_key
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
CONFIG
  done
  mkdir -p /run/sshd 2>/dev/null || true
  /usr/sbin/sshd -D -f sshd_config &
  sshd_pid=$!
  for _ in $(seq 50); do
    ssh -F ssh_config host1 true 2>/dev/null && { hosts=yes; break; }
    sleep 0.1
  done
  [ -n "$hosts" ] || echo "sshd did not come up"
else
  echo "no sshd or rsync"
fi
if [ "$mode" = hosts ] && [ -z "$hosts" ]; then
  echo "FAIL: the two-host recipes could not be checked"
  exit 1
fi
if [ "$mode" = hosts ]; then
  on_hosts=$(ssh -F ssh_config host1 command -v stepseal stepopen fixseal) || true
  [ -z "$on_hosts" ] || { echo "FAIL: the hosts have the programs on their PATH: $on_hosts"; exit 1; }
  # The archive the recipes name, as a release's, of the programs here.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$bin_dir/CMakeCache.txt")
  [ "$folder" = "seal-filters-$version-$(uname -m)-linux" ] ||
    { echo "FAIL: $doc unpacks $folder, not this release's seal-filters-$version-$(uname -m)-linux"; status=1; }
  mkdir -p "$folder/bin"
  cp "$bin_dir/stepseal" "$bin_dir/stepopen" "$bin_dir/fixseal" "$folder/bin/"
  tar -czf "$folder.tar.gz" "$folder"
  rm -r "$folder"
  eval "$unpack"
fi

compare() { # compare WHAT EXPECTED ACTUAL
  if cmp -s "$2" "$3"; then
    echo "ok: $1 equals one run"
  else
    echo "FAIL: $1 differs from one run"
    status=1
  fi
}
# nothing_left_on_hosts: the hosts' folder is empty.
nothing_left_on_hosts() {
  if [ -n "$(ls -A "$work/remote")" ]; then
    echo "FAIL: the recipe left files on the hosts: $(ls -A "$work/remote" | head -n 3 | tr '\n' ' ')"
    rm -rf "${work:?}"/remote/* "${work:?}"/remote/.[!.]*
    status=1
  fi
}
# run RECIPE PROGRAM: the recipe's lines for PROGRAM, here; no parts left.
run() {
  eval "${1//stepseal/$2}"
  if [ -e "$parts" ] || compgen -G 'part.*' >/dev/null; then
    echo "FAIL: the recipe left parts behind"
    status=1
  fi
  nothing_left_on_hosts
}
# The hosts are reached through this test's keys.
export PARALLEL_SSH="ssh -F $work/ssh_config"
where="on all cores"
[ "$mode" = cores ] || where="on two hosts"
cp big.txt whole.txt
for program in stepseal stepopen fixseal; do
  cp whole.txt big.txt
  "$program" 42 <big.txt >single.out
  run "$recipe" "$program"
  compare "$program $where" single.out out.txt

  # Run again on a smaller file: its output alone.
  head -n 1000 whole.txt >big.txt
  "$program" 42 <big.txt >single.out
  run "$recipe" "$program"
  compare "$program $where, run again on a smaller file" single.out out.txt
done

# Many files, one run a file, each from its first line: files of other
# sizes, one empty, one without a last newline, names with a space.
mkdir many
(
  cd many
  head -n 30000 ../whole.txt >'one file.txt'
  tail -n 300 ../whole.txt >two.txt
  : >empty.txt
  printf 'no newline' >last.txt
)
for program in stepseal stepopen fixseal; do
  (cd many && eval "${files_recipe//stepseal/$program}")
  nothing_left_on_hosts
  for file in many/*.txt; do
    "$program" 42 <"$file" >single.out
    compare "$program $where on '$file'" single.out "$file.sealed"
  done
  rm many/*.sealed
done
exit $status
