#!/usr/bin/env bash
# The checks of a release that packaging/release wrote into RELEASE_DIR,
# one a test:
#
#   release.sh CHECK RELEASE_DIR NATIVE_DIR MAKE_CORPUS SOURCE_DIR WORK_DIR
#
# archives      every archive's programs give the bytes, messages and status
#               of the native build's (x86_64 natively, the others under qemu)
# paths         each archive's programs take the line path each emulated
#               model of its machine allows, read from their unstripped
#               builds, and give the native bytes there
# files         the release holds an archive for each machine of
#               packaging/targets, its packages and the source release;
#               each archive holds exactly its folder of programs, pages
#               and texts, in name order, owned by root, and the README's
#               command installs its programs and pages; SHA256SUMS covers
#               every file, and passes
# alone         the x86_64 archive's programs run in a root that holds
#               nothing but them: no C library, no shell (needs root, or
#               user namespaces, to chroot; a skip elsewhere)
# debs          the packages hold what they should, pass lintian, and are
#               hardened as hardening-check reads them; another machine's
#               programs run under qemu as the native ones, and the amd64
#               one installs with dpkg -i in a fresh Debian root and its
#               programs run as the native ones (needs root and mmdebstrap;
#               a skip elsewhere)
# hardening     each archive's programs, as their ELF headers tell: linked
#               statically, position-independent wherever the machine's C
#               library has the start files of a static position-independent
#               program (rcrt1.o), read-only relocations, immediate
#               binding where there is a dynamic section; their unstripped
#               builds in build/dist/ tell the stack protector and the
#               fortified calls in the project's own code
# reproducible  packaging/release in another clone, in another folder and
#               later, gives the same bytes
set -euo pipefail
check=$1 release=$(cd "$2" && pwd) native=$3 make_corpus=$4 source_dir=$5 work=$6
rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
# name triplet qemu link long deb, for each machine of the release.
targets=$(grep -v -e '^#' -e '^$' "$source_dir/packaging/targets")
machines=$(awk '{ print $1 }' <<<"$targets")
# The Debian architectures of the packages.
debs=$(awk '$6 != "-" { print $6 }' <<<"$targets")
programs='stepseal stepopen fixseal'
# The files an install holds, in name order.
installed_files=$(grep -v '^#' "$source_dir/packaging/checks/installed_files" | LC_ALL=C sort)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
skip() {
  echo "skipped: $*"
  exit 77
}

# The native runs and check, for the checks that run the release's
# programs against them, are sourced from runs.sh where a check needs them.
runs=$source_dir/tests/emulated/runs.sh
case "$check" in
  archives)
    . "$runs"
    mkdir "$work/unpacked"
    while read -r name _ qemu _ long_bits _; do
      tar -xzf "$release/seal-filters-$version-$name-linux.tar.gz" -C "$work/unpacked"
      bin=$work/unpacked/seal-filters-$version-$name-linux/bin
      if [ "$name" = x86_64 ]; then
        check "$name archive, natively" "$bin" - "$long_bits"
      else
        need_qemu "$qemu"
        check "$name archive, under qemu-$qemu" "$bin" - "$long_bits" "qemu-$qemu"
      fi
    done <<<"$targets"
    [ "$machines_run" -eq "$(wc -l <<<"$targets")" ] || fail "$machines_run machines ran"
    ;;

  paths)
    # Each archive's programs on each model of its machine, by their
    # unstripped builds (which the check hardening shows to strip to the
    # archive's), whose symbols name the line path taken.
    . "$runs"
    while read -r machine model path features; do
      [ -n "$machine" ] || continue
      read -r _ _ qemu _ long_bits _ < <(awk -v name="$machine" '$1 == name' <<<"$targets")
      need_qemu "$qemu"
      check "the $machine archive's on $model ($features)" "$release/../build/dist/$machine" "$path" "$long_bits" \
        "qemu-$qemu" -cpu "$model"
    done <<<"$models"
    [ "$machines_run" -eq "$(grep -c . <<<"$models")" ] || fail "$machines_run models ran"
    ;;

  files)
    expected=$(for name in $machines; do echo "seal-filters-$version-$name-linux.tar.gz"; done
      for arch in $debs; do echo "seal-filters_${version}_$arch.deb"; done
      echo "seal-filters-$version.tar.gz")
    summed=$(awk '{ print $2 }' "$release/SHA256SUMS")
    present=$(find "$release" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n')
    for list in summed present; do
      [ "$(LC_ALL=C sort <<<"${!list}")" = "$(LC_ALL=C sort <<<"$expected")" ] ||
        fail "the files $list are not the release's: $(tr '\n' ' ' <<<"${!list}")"
    done
    (cd "$release" && sha256sum --check --strict SHA256SUMS) || fail "sha256sum --check"
    for name in $machines; do
      folder=seal-filters-$version-$name-linux
      [ -f "$release/$folder.tar.gz" ] || continue
      listing=$(tar -tvzf "$release/$folder.tar.gz" --numeric-owner | awk '{ print $2, $NF }')
      entries=$(awk '{ print $2 }' <<<"$listing")
      # The installed files and the texts, each folder before what it holds.
      wanted=$({ echo; printf '%s\n' $installed_files LICENSE NEWS README.md |
        awk -F/ '{ path = ""; for (i = 1; i < NF; i++) { path = path $i "/"; print path } print }'; } |
        LC_ALL=C sort -u | sed "s|^|$folder/|")
      [ "$entries" = "$wanted" ] || fail "$name: the archive holds, in this order: $(tr '\n' ' ' <<<"$entries")"
      [ -z "$(awk '$1 != "0/0"' <<<"$listing")" ] || fail "$name: entries not owned by root: $listing"
    done
    # The README's install commands (the indented block that begins with
    # sha256sum's check), without sudo and into a prefix of this test's,
    # with GNU's tools and with busybox's, in a folder holding the release.
    install=$(awk '/^    / && /sha256sum -c/ { block = 1 } block && !/^    / { exit } block' "$source_dir/README.md" |
      sed -e 's/^    //' -e 's/^sudo //' -e 's/ sudo / /g')
    [ -n "$install" ] || fail "no install commands in the README"
    for tools in gnu busybox; do
      mkdir -p "$work/$tools/bin" "$work/$tools/download" "$work/$tools/prefix"
      ln -s "$release"/* "$work/$tools/download/"
      if [ "$tools" = busybox ]; then
        command -v busybox >/dev/null || { fail "no busybox (Debian: busybox)"; continue; }
        busybox --install -s "$work/$tools/bin"
      fi
      (cd "$work/$tools/download" && PATH=$work/$tools/bin:$PATH &&
        eval "${install//\/usr\/local/$work/$tools/prefix}") || fail "$tools: the README's install: $install"
      installed=$(cd "$work/$tools/prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
      [ "$installed" = "$(printf './%s ' $installed_files)" ] ||
        fail "$tools: the README's install put these into the prefix: $installed"
    done
    ;;

  alone)
    if [ "$(id -u)" = 0 ]; then
      in_root=(chroot "$work/root")
    elif unshare --map-root-user true 2>/dev/null; then
      in_root=(unshare --map-root-user chroot "$work/root")
    else
      skip "needs root, or user namespaces, to chroot"
    fi
    . "$runs"
    mkdir "$work/root"
    tar -xzf "$release/seal-filters-$version-x86_64-linux.tar.gz" -C "$work" \
      --strip-components=2 "seal-filters-$version-x86_64-linux/bin"
    mv "$work"/{stepseal,stepopen,fixseal} "$work/root/"
    echo "the root holds: $(cd "$work/root" && find . | sort | tr '\n' ' ')"
    check "x86_64, alone in a root" "" - 64 "${in_root[@]}"
    ;;

  debs)
    . "$runs"
    for tool in lintian hardening-check dpkg-deb; do
      command -v "$tool" >/dev/null || fail "no $tool (Debian: lintian, devscripts, dpkg)"
    done
    [ "$failures" = 0 ] || exit 1
    for arch in $debs; do
      deb=$release/seal-filters_${version}_$arch.deb
      contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort | tr '\n' ' ')
      expected="./usr/bin/fixseal ./usr/bin/stepopen ./usr/bin/stepseal \
./usr/share/doc/seal-filters/README.md.gz ./usr/share/doc/seal-filters/changelog.gz \
./usr/share/doc/seal-filters/copyright ./usr/share/doc/seal-filters/docs/fields.md.gz \
./usr/share/doc/seal-filters/docs/packaging.md.gz ./usr/share/doc/seal-filters/docs/performance.md.gz \
./usr/share/doc/seal-filters/docs/scaling.md.gz \
./usr/share/man/man1/fixseal.1.gz ./usr/share/man/man1/stepopen.1.gz ./usr/share/man/man1/stepseal.1.gz "
      [ "$contents" = "$expected" ] || fail "$arch: unexpected contents: $contents"
      [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$arch: the package says another machine"
      depends=$(dpkg-deb --field "$deb" Depends)
      grep -q 'libc6 (>= ' <<<"$depends" && grep -q 'libstdc++6 (>= ' <<<"$depends" ||
        fail "$arch: no dependencies on the C and C++ libraries: $depends"
      echo "$arch: depends on $depends"
      # An error or a warning fails; informational tags are shown.
      lintian --display-info --fail-on error,warning "$deb" || fail "$arch: lintian"
      dpkg-deb -x "$deb" "$work/$arch"
    done
    # Unknown fortify means no call that fortify could protect;
    # hardening-check exits 1 over control-flow protection, which needs a
    # C library built for it, so its report is read line by line.
    for arch in $debs; do
      for program in $programs; do
        report=$(hardening-check "$work/$arch/usr/bin/$program" || true)
        echo "$report"
        for feature in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' 'Immediate binding'; do
          grep -q "^ $feature: yes" <<<"$report" || fail "$arch: $program: $feature"
        done
        grep -q -E '^ Fortify Source functions: (yes|unknown)' <<<"$report" || fail "$arch: $program: fortify"
      done
    done
    # Another machine's package, under qemu with its cross C library.
    while read -r name triplet qemu _ long_bits arch; do
      [ "$arch" != - ] && [ "$name" != x86_64 ] || continue
      need_qemu "$qemu"
      [ -d "/usr/$triplet/lib" ] || fail "no C library for $arch in /usr/$triplet (Debian: the cross compiler's)"
      check "$arch package, under qemu with the cross C library" "$work/$arch/usr/bin" - "$long_bits" \
        "qemu-$qemu" -L "/usr/$triplet"
    done <<<"$targets"
    if [ "$(id -u)" != 0 ] || ! command -v mmdebstrap >/dev/null; then
      skip "the amd64 package's install needs root and mmdebstrap (Debian: mmdebstrap), for a fresh root"
    fi
    # A fresh root of the Debian version the package was built on.
    debian_version=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mmdebstrap --quiet --variant=minbase "$debian_version" "$work/debian" >"$work/mmdebstrap.log" 2>&1 ||
      { cat "$work/mmdebstrap.log"; fail "mmdebstrap"; exit 1; }
    cp "$release/seal-filters_${version}_amd64.deb" "$work/debian/tmp/"
    chroot "$work/debian" dpkg -i "/tmp/seal-filters_${version}_amd64.deb" || fail "dpkg -i"
    check "amd64 package, installed in a fresh Debian $debian_version" /usr/bin - 64 chroot "$work/debian"
    ;;

  hardening)
    printf '%-8s | %-10s | %-3s | %-5s | %-8s | %-15s | %-7s\n' machine linked PIE RELRO BIND_NOW 'stack protector' fortify
    while read -r name triplet _; do
      tar -xzf "$release/seal-filters-$version-$name-linux.tar.gz" -C "$work"
      bin=$work/seal-filters-$version-$name-linux/bin
      unstripped=$release/../build/dist/$name
      for program in $programs; do
        elf=$bin/$program
        headers=$(readelf --file-header --program-headers --dynamic --wide "$elf")
        grep -q -e 'Requesting program interpreter' -e '(NEEDED)' <<<"$headers" && linked=dynamic || linked=static
        grep -q 'Type: *DYN' <<<"$headers" && pie=yes || pie=no
        grep -q 'GNU_RELRO' <<<"$headers" && relro=yes || relro=no
        if ! grep -q 'Dynamic section' <<<"$headers"; then
          now=n/a # nothing is bound at run time
        elif grep -q -E '\((FLAGS|FLAGS_1)\).*NOW' <<<"$headers"; then
          now=yes
        else
          now=no
        fi
        # What the compiler made of the project's own code shows in the
        # unstripped build, which must strip to the archive's bytes.
        "$triplet-strip" -o "$work/stripped" "$unstripped/$program"
        cmp -s "$work/stripped" "$elf" || fail "$name: $unstripped/$program does not strip to the archive's"
        callers() { # callers SYMBOL: the functions that call it
          "$triplet-objdump" -d --no-show-raw-insn "$unstripped/$program" |
            awk -v symbol="$1" '/^[0-9a-f]+ <.*>:$/ { caller = $2 } $0 ~ "<_*" symbol "(\\+0x[0-9a-f]+)?(@plt)?>" { print caller }' | sort -u
        }
        ours='^<(main|_Z.*(run_lines|flush_output|read_line|write_|report))'
        grep -q -E "$ours" < <(callers stack_chk_fail) && stack=yes || stack=no
        grep -q -E '^<_Z[0-9]*report' < <(callers fprintf_chk) && fortify=yes || fortify=no
        [ "$program" = stepseal ] &&
          printf '%-8s | %-10s | %-3s | %-5s | %-8s | %-15s | %-7s\n' "$name" "$linked" "$pie" "$relro" "$now" "$stack" "$fortify"
        wanted_pie=no wanted_now=n/a
        [ "$("$triplet-g++" -print-file-name=rcrt1.o)" = rcrt1.o ] || wanted_pie=yes wanted_now=yes
        found="$linked $pie $relro $now $stack $fortify"
        wanted="static $wanted_pie yes $wanted_now yes yes"
        [ "$found" = "$wanted" ] || fail "$name: $program: static, PIE, RELRO, BIND_NOW, stack protector, fortify: $found, wanted $wanted"
      done
    done <<<"$targets"
    ;;

  reproducible)
    # Another clone of the same commit, in a folder of another name and depth.
    commit=$(git -C "$source_dir" rev-parse HEAD)
    clone=$work/another/place/seal-filters
    git clone -q --no-checkout "$source_dir" "$clone"
    git -C "$clone" checkout -q "$commit"
    (cd "$clone" && packaging/release) >"$work/release.log" 2>&1 || { cat "$work/release.log"; fail "packaging/release in $clone"; exit 1; }
    [ "$(cd "$release" && find . -type f | sort)" = "$(cd "$clone/dist" && find . -type f | sort)" ] ||
      fail "the two releases hold other files"
    for file in "$release"/*; do
      if cmp -s "$file" "$clone/dist/${file##*/}"; then
        echo "same bytes: ${file##*/}"
      else
        fail "${file##*/} differs from the one made in $clone"
      fi
    done
    ;;

  *)
    echo "release.sh: no check $check" >&2
    exit 2
    ;;
esac
[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
