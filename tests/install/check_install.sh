#!/usr/bin/env bash
# cmake --install puts the tool, its manual page and the README under the
# prefix, and under DESTDIR when that is set; the installed tool runs; the
# manual page renders without a warning and names every word and file of
# the tool's own help.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/DorvPCE share/man/man1/DorvPCE.1 share/doc/DorvPCE/README.md; do
  [ -f "$work/prefix/$f" ] || fail "--prefix: $f not installed"
done
[ -x "$work/prefix/bin/DorvPCE" ] || fail "installed DorvPCE is not executable"
cmp -s "$work/prefix/share/man/man1/DorvPCE.1" "$source/doc/DorvPCE.1" || fail "manual page differs"
cmp -s "$work/prefix/share/doc/DorvPCE/README.md" "$source/README.md" || fail "README differs"

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/dorv >/dev/null
for f in bin/DorvPCE share/man/man1/DorvPCE.1 share/doc/DorvPCE/README.md; do
  [ -f "$work/stage/opt/dorv/$f" ] || fail "DESTDIR: $f not installed under the stage"
done

version=$("$work/prefix/bin/DorvPCE" --version) || fail "installed DorvPCE --version failed"
[ "$version" = "DorvPCE 1.09a" ] || fail "installed DorvPCE --version printed: $version"

# Run by a user who can write the prefix's bin folder (root, as with sudo):
# the record goes to that user's data folder, never beside the tool, and the
# first run says where. The image is one of a DAT made here (its CRC-32 is
# the gzip trailer's).
mkdir -p "$work/home" "$work/roms"
{ printf '\170\251\377\205\000'; head -c 32763 /dev/zero | tr '\0' 'Q'; } >"$work/roms/g.pce"
crc=$(gzip -c "$work/roms/g.pce" | tail -c8 | head -c4 | od -An -tx1 | awk '{print $4 $3 $2 $1}')
printf 'clrmamepro (\n\tname "Check"\n)\n\ngame (\n\tname "Check (J)"\n\trom ( name "Check (J).pce" size 32768 crc %s )\n)\n' \
  "$crc" >"$work/check.dat"
installed_list() {
  (cd "$work/roms" && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
    "$work/prefix/bin/DorvPCE" list dat "$work/check.dat" 2>/dev/null)
}
record=$work/home/.local/share/DorvPCE/DorvPCE-Check.db
out=$(installed_list) || fail "installed DorvPCE list failed: $out"
[ -s "$record" ] || fail "no record in the user's data folder: $out"
[ "$(ls "$work/prefix/bin")" = DorvPCE ] || fail "the installed tool wrote beside itself: $(ls "$work/prefix/bin")"
printf '%s\n' "$out" | grep -qxF "Using $record (DorvPCE is installed in $work/prefix/bin/)" ||
  fail "the first run does not say where the record is: $out"
out=$(installed_list) || fail "installed DorvPCE list failed again: $out"
printf '%s\n' "$out" | grep -qxF "Found DorvPCE-Check.db, Ignoring PCEHave" || fail "the record is not found again: $out"
if printf '%s\n' "$out" | grep -q "^Using "; then fail "a later run says where again: $out"; fi

# Rendered without hyphenation on long lines, so that every word stays whole.
man=$(groff -man -Tutf8 -rHY=0 -rLL=300n -ww -P-cbou "$source/doc/DorvPCE.1" 2>"$work/warnings")
[ ! -s "$work/warnings" ] || fail "manual page warnings: $(cat "$work/warnings")"
help=$("$work/prefix/bin/DorvPCE" --help)
# Every word of the help ("rename     = Rename files") and every file of its
# list ("PCEMiss      = ROMs missing ...") and the exit status.
names=$(printf '%s\n' "$help" | sed -n 's/^\([A-Za-z0-9_.]*\) *=.*/\1/p')
[ -n "$names" ] || fail "no words found in the help"
for name in $names; do
  grep -q -- "$name" <<<"$man" || fail "manual page does not name '$name' of the help"
done
for section in "EXIT STATUS" FILES ENVIRONMENT; do
  grep -q "^$section" <<<"$man" || fail "manual page has no $section section"
done
for word in movein dat DAT= mess_crcs messcrcfull NODB config version --help -h --version XDG_DATA_HOME XDG_CONFIG_HOME; do
  grep -q -- "$word" <<<"$man" || fail "manual page does not name $word"
done
echo "install and manual page: ok"
