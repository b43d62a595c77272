#!/usr/bin/env bash
# yelpack x -o DIR into destinations with links planted in them from the Linux side. Entries behind
# a link on the way cannot be created (code 9) and the run goes on; a link at an entry's name is
# asked about like a file: Yes replaces the link itself, No leaves it. Nothing outside the
# destination changes: no file, no time, no attribute.
#   links_extract_test.sh YELPACK [--wine]
# With --wine YELPACK is yelpack.exe run by a wrapper under Wine. Wine shows a Unix link to a folder
# to Windows programs as a reparse point, so those cases run; it shows a link to a file as the file
# and a dangling link as nothing at all, so those cases cannot be told from ordinary files there and
# are left out. Wine also opens the target when a program asks for the link itself, so the link
# cannot be deleted through a handle: a Yes over a folder link is refused there (the entry cannot be
# created) where Windows replaces the link.
set -u
yelpack=$1
wine=${2:-}
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
same() { [ "$1" = "$2" ]; }
# Everything outside the destinations: names, kinds, sizes, times, modes, and the file's content.
outside_state() { find outside -printf '%p %y %s %T@ %m\n' | sort; cat outside/target.txt; }
if [ -n "$wine" ]; then sep='\'; else sep=/; fi

mkdir -p pack/link outside/folder
printf 'new\n' > pack/name
printf 'x\n' > pack/link/x.txt
printf 'after\n' > pack/after.txt
touch -d '2001-02-03 04:05:06' pack/link  # a folder time that nothing outside has
printf 'outside\n' > outside/target.txt
printf 'inner\n' > outside/folder/inner.txt
(cd pack && "$yelpack" a ../arc.yel link name after.txt > ../add.log 2>&1); code "pack" 0 $?
before=$(outside_state)
untouched() { same "$before" "$(outside_state)"; }

# extract DEST ANSWERS: yelpack x -o DEST with the answers on standard input; the exit code.
extract() {
  printf "$2" | "$yelpack" x -o "$1" arc.yel > "$1.log" 2> "$1.err"
}

# A folder link where the archive has a folder with a file in it.
mkdir -p no yes
ln -s "$work/outside/folder" no/link
ln -s "$work/outside/folder" yes/link
extract no 'n\n'; code "folder link kept by No" 9 $?
says "folder link asked about" no.err "link already exists"
says "folder entry at a kept link" no.err "Cannot create folder link"
says "file behind a link on the way" no.err "Cannot create link${sep}x.txt"
check "No leaves the link" test -L no/link
check "the run goes on after the entries behind the link" same "$(cat no/after.txt)" after
check "nothing outside changed (No)" untouched
extract yes 'y\n'; result=$?
if [ -n "$wine" ]; then
  code "folder link that Wine cannot delete" 9 $result
  says "its entry cannot be created" yes.err "Cannot create folder link"
  check "the link stays" test -L yes/link
else
  code "folder link replaced by Yes" 0 $result
  check "Yes replaces the link by a folder" test -d yes/link -a ! -L yes/link
  check "the file goes into the new folder" same "$(cat yes/link/x.txt)" x
fi
check "nothing outside changed (Yes)" untouched

# A hard link at a file entry's name: replaced, never written through.
mkdir hard
ln outside/target.txt hard/name
extract hard 'y\n'; code "hard link replaced" 0 $?
check "the new file has the new data" same "$(cat hard/name)" new
check "nothing outside changed (hard link)" untouched

if [ -z "$wine" ]; then
  # A link to a file and a dangling link at a file entry's name; a dangling link on the way.
  mkdir filelink dangling danglingway
  ln -s "$work/outside/target.txt" filelink/name
  ln -s "$work/outside/new.txt" dangling/name
  ln -s "$work/outside/missing" danglingway/link
  extract filelink 'y\n'; code "file link replaced" 0 $?
  check "Yes replaces the file link by a file" test -f filelink/name -a ! -L filelink/name
  check "the file has the new data" same "$(cat filelink/name)" new
  extract dangling 'n\n'; code "dangling link kept" 0 $?
  says "dangling link asked about" dangling.err "name already exists"
  check "No leaves the dangling link" test -L dangling/name
  extract danglingway 'n\n'; code "dangling link on the way" 9 $?
  says "folder entry at a dangling link" danglingway.err "Cannot create folder link"
  says "file behind a dangling link" danglingway.err "Cannot create link/x.txt"
  check "nothing made where the dangling links point" test ! -e outside/new.txt -a ! -e outside/missing
  check "nothing outside changed (file and dangling links)" untouched
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all link containment tests passed"
