#!/usr/bin/env bash
# The Debian package as a sysop gets it: cmake --install into a staging
# folder, then the package built by CPack installed with dpkg -i, the demo
# upload run through the bridge from the installed paths only, and the
# package removed again with nothing of it left.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
package=bbsdoors
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "dpkg -i needs root (CI runs as root)"
command -v dpkg >/dev/null || skip "dpkg is not installed"
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
[[ "$status" != *" installed" ]] || skip "$package is already installed here; not touching it"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg_waiting -r "$package" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# dpkg with its lock waited for: an apt run elsewhere on the machine holds
# it for a while and dpkg itself does not wait (up to two minutes).
dpkg_waiting() {
  local tries=0 out
  until out=$(dpkg "$@" 2>&1); do
    if [[ $out != *"lock"* ]] || ((++tries > 120)); then echo "$out" >&2; return 1; fi
    sleep 1
  done
}

# cmake --install honours a prefix and DESTDIR; the batch files' helpers go
# into the package's own folder, never into bin/.
stage=$scratch/stage/opt/harbour
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/harbour >/dev/null
for file in bin/uldesc bin/diztidy bin/dropfile bin/doorwire bin/doorconsole lib/$package/doscmd lib/$package/dospath \
            share/$package/Fmove.Bat share/$package/Extdiz.Bat share/$package/doorwire.conf \
            share/man/man1/uldesc.1.gz share/man/man1/diztidy.1.gz share/man/man1/doorwire.1.gz \
            share/man/man1/dropfile.1.gz share/man/man1/doorconsole.1.gz share/man/man5/doorwire.conf.5.gz \
            share/doc/$package/copyright share/doc/$package/changelog.gz; do
  [ -f "$stage/$file" ] || fail "cmake --install left out $file"
done
[ "$(ls "$stage/bin")" = "$(printf 'diztidy\ndoorconsole\ndoorwire\ndropfile\nuldesc')" ] || fail "bin/ holds: $(ls "$stage/bin")"
for program in uldesc diztidy dropfile doorwire doorconsole; do
  "$stage/bin/$program" --version | grep -qx "$program (Night Harbour doors) $version" \
    || fail "$program --version says: $("$stage/bin/$program" --version)"
done

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb -f "$deb" Depends | grep -qw libarchive-tools || fail "the package does not depend on libarchive-tools (bsdtar)"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian finds errors in the package"
else
  echo "lintian is not installed: the package is not checked with it"
fi
# Marked first: a dpkg -i that fails on a missing dependency still leaves
# the package unpacked, which would hold up every later apt-get run here.
installed=1
dpkg_waiting -i "$deb"
dpkg -L "$package" > "$scratch/files.txt"

# A node of a BBS that writes door32.sys, set up from the installed example
# configuration and batch files; a local call.
bbs=$scratch/bbs
mkdir -p "$bbs/node1" "$bbs/work" "$bbs/diz" "$bbs/hold" "$bbs/upload" "$bbs/archive"
cp /usr/share/$package/Fmove.Bat /usr/share/$package/Extdiz.Bat "$bbs/work/"
sed -e "s#^WorkDir=.*#WorkDir=$bbs/work#" -e "s#^DizDir=.*#DizDir=$bbs/diz#" -e "s#^HoldDir=.*#HoldDir=$bbs/hold#" \
  /usr/share/$package/doorwire.conf > "$bbs/node1.conf"
printf '@X0EHARBOUR TOOLS@X07\r\n\r\n  a node monitor\r\n' > "$bbs/archive/FILE_ID.DIZ"
(cd "$bbs/archive" && zip -q "$bbs/upload/HARBTOOL.ZIP" FILE_ID.DIZ)
printf '0\r\n0\r\n38400\r\nNight Harbour BBS\r\n1\r\nDemo Caller\r\ndemo\r\n50\r\n60\r\n1\r\n1\r\n' > "$bbs/node1/door32.sys"

# Only the installed programs: the PATH of a fresh system (the bridge finds
# the command interpreter in /usr/lib/bbsdoors, Extdiz.Bat finds dospath
# beside it).
run() { (cd "$bbs/node1" && env -i PATH=/usr/bin:/bin DOOR_SCREEN=none \
          doorwire --config "$bbs/node1.conf" "$@" "$bbs/upload/HARBTOOL.ZIP" </dev/null >/dev/null); }
run diztidy || fail "diztidy through the bridge ended with $?"
[ "$(cat "$bbs/diz/file_id.diz")" = $'HARBOUR TOOLS\r\n  a node monitor\r' ] || fail "diztidy left: $(cat -A "$bbs/diz/file_id.diz")"
run uldesc || fail "uldesc through the bridge ended with $?"
# One description file: uldesc rewrites the one diztidy wrote (DOS names are
# one file in any case).
[ "$(ls "$bbs/diz")" = file_id.diz ] || fail "the description folder holds: $(ls "$bbs/diz")"
grep -q -- '-- Uploaded to The Night Harbour BBS --' "$bbs/diz/file_id.diz" || fail "uldesc did not add the tag line"
dropfile show "$bbs/work/NVDOOR.1" | grep -qx 'UserName=Demo Caller' || fail "dropfile show does not see the caller"

dpkg_waiting -r "$package"
installed=0
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
[[ "$status" != *" installed" ]] || fail "still installed after dpkg -r: $status"
while read -r path; do
  [ -d "$path" ] && [[ "$path" != */$package ]] && continue
  [ -e "$path" ] && fail "$path is left after dpkg -r"
done < "$scratch/files.txt"
echo "package installed, ran the demo upload and was removed"
