#!/usr/bin/env bash
# yelpack a / l / t from the command line: options, password sources, volumes in both namings,
# padding in front, exit codes, and that no password ever has to be given on the command line.
set -u
yelpack=$1
conformance=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
# yelpack.exe (under Wine) prints archive names with its own separator.
case "$yelpack" in *wine*) sep='\' ;; *) sep=/ ;; esac
check() {  # check DESCRIPTION EXPECTED-CODE ACTUAL-CODE
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1 (exit code $3, expected $2)"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
contains() {  # contains DESCRIPTION FILE TEXT
  if grep -qF -- "$3" "$2"; then echo "ok: $1"; else echo "FAIL: $1 (no \"$3\")"; failures=$((failures + 1)); fi
}
matches() {  # matches DESCRIPTION FILE EXTENDED-REGEX
  if tr -d '\r' < "$2" | grep -qE -- "$3"; then echo "ok: $1"; else echo "FAIL: $1 (no line like $3)"; failures=$((failures + 1)); fi
}
lacks() {  # lacks DESCRIPTION FILE TEXT
  if grep -qF -- "$3" "$2"; then echo "FAIL: $1 (\"$3\" shown)"; failures=$((failures + 1)); else echo "ok: $1"; fi
}

mkdir -p src/sub/deeper
printf 'hello\n' > src/a.txt
head -c 5000 /dev/urandom > src/sub/random.bin
printf 'x' > $'src/sub/d\xc3\xa9j\xc3\xa0 vu.txt'
printf 'Title=Test\nSilent=1\n' > comment.txt

"$yelpack" a -z comment.txt plain.yel src > add.log; check "add with a comment" 0 $?
contains "adding shows the native separator" add.log "Adding src${sep}sub${sep}random.bin"
"$yelpack" l plain.yel > list.log; check "list" 0 $?
contains "listing shows the Unicode name" list.log "déjà vu.txt"
contains "listing counts" list.log "3 files, 3 folders"
matches "one aligned line per file" list.log '^ {11}6 +[0-9]+ +[0-9]+%  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  [-.A-Za-z]{5,10} +363A3020  src.a\.txt$'
matches "totals line" list.log '^ +[0-9]+ +[0-9]+ +[0-9]+% +3 files, 3 folders$'
contains "folders marked" list.log "src${sep}sub${sep}deeper${sep}"
contains "names with the native separator" list.log "src${sep}sub${sep}random.bin"
"$yelpack" l -v plain.yel > list.log; check "list every block" 0 $?
contains "verbose listing verifies header CRCs" list.log "all header CRCs verified"
"$yelpack" l --json plain.yel > list.json; check "list as JSON" 0 $?
if command -v python3 > /dev/null; then
  python3 - list.json "$sep" << 'EOF'
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
sep = sys.argv[2]
names = {e["name"]: e for e in d["entries"]}
assert "src" + sep + "sub" + sep + "déjà vu.txt" in names, names.keys()
a = names["src" + sep + "a.txt"]
assert a["size"] == 6 and a["crc"] == "363A3020" and a["encrypted"] is False and a["folder"] is False, a
assert names["src"]["folder"] is True
assert len(d["volumes"]) == 1 and d["comment"] is True
EOF
  check "JSON listing parses, with names, sizes, CRCs" 0 $?
else
  echo "python3 absent: JSON parse check skipped"
fi
"$yelpack" lt plain.yel > list2.log; check "lt" 0 $?
cmp -s list.log list2.log; check "lt is l -v" 0 $?
"$yelpack" t plain.yel > test.log; check "test" 0 $?
contains "test checks the data" test.log "6 entries tested, 0 with errors"

"$yelpack" a -s --utf8-names -v 2k solid.yel src > /dev/null; check "solid volumes, new numbering" 0 $?
[ -f solid.part1.yel ] && [ -f solid.part2.yel ] && [ -f solid.part3.yel ]; check "part names" 0 $?
"$yelpack" t solid.part1.yel > test.log; check "test across volumes" 0 $?
contains "all volumes walked" test.log "6 entries tested, 0 with errors"
"$yelpack" l solid.part1.yel > list.log; check "list a set" 0 $?
contains "volume lines" list.log "Volume 3: solid.part3.yel"
contains "solid shown" list.log "Properties: solid"

printf 'pass word\n' > pw.txt
"$yelpack" a -hp --password-file pw.txt -v 1500 -vn enc.yel src > /dev/null; check "encrypted headers, old numbering" 0 $?
[ -f enc.yel ] && [ -f enc.y00 ] && [ -f enc.y01 ]; check "old names" 0 $?
YELPACK_PASSWORD='pass word' "$yelpack" t enc.yel > test.log; check "test with the password from the environment" 0 $?
YELPACK_PASSWORD='wrong' "$yelpack" t enc.yel > test.log 2> err.log; check "wrong password is a data error" 3 $?
contains "wrong password message" err.log "(wrong password ?)"
"$yelpack" t enc.yel < /dev/null > /dev/null 2>&1; check "no password: the prompt is cancelled" 255 $?

YELPACK_PASSWORD=pw "$yelpack" a -p --sfx-offset 4096 sfx.yel src/a.txt > /dev/null; check "padding in front" 0 $?
YELPACK_PASSWORD=pw "$yelpack" l sfx.yel > list.log; check "list behind padding" 0 $?
contains "archive offset" list.log "archive at offset 4096"
contains "encrypted entry marked" list.log "*src${sep}a.txt"
contains "encrypted entries counted" list.log "1 file, 0 folders, 1 encrypted (*)"

# x into a folder that holds the files already: each switch answers every question (no terminal
# is there to ask); masks after the archive select by path or by name; -e drops the paths.
"$yelpack" x -o out plain.yel > /dev/null; check "extract" 0 $?
printf 'old\n' > out/src/a.txt
"$yelpack" x -o out plain.yel < /dev/null > /dev/null 2>&1; check "no switch, no terminal: the question is cancelled" 255 $?
"$yelpack" x -o- -o out plain.yel < /dev/null > /dev/null 2>&1; check "-o- keeps" 0 $?
[ "$(cat out/src/a.txt)" = old ]; check "-o- kept the old file" 0 $?
"$yelpack" x -or -o out plain.yel src/a.txt < /dev/null > /dev/null 2>&1; check "-or keeps both" 0 $?
[ "$(cat out/src/a.txt)" = old ] && [ "$(cat "out/src/a (2).txt")" = hello ]; check "-or renamed the new file" 0 $?
"$yelpack" x -y -o out plain.yel < /dev/null > /dev/null 2>&1; check "-y replaces" 0 $?
[ "$(cat out/src/a.txt)" = hello ]; check "-y replaced the old file" 0 $?
"$yelpack" x -e -o flat plain.yel '*.bin' a.txt > /dev/null 2>&1; check "-e with masks" 0 $?
[ "$(cd flat && ls | tr '\n' ' ')" = "a.txt random.bin " ]; check "-e and masks: only the files named, no folders" 0 $?
"$yelpack" t plain.yel 'src/sub/*' > test.log; check "t with a path mask" 0 $?
contains "t tests what the mask selects" test.log "3 entries tested, 0 with errors"
"$yelpack" t --json plain.yel '*.txt' > test.json; check "t --json" 0 $?
contains "t --json has results" test.json '"test":"ok"'
contains "t --json: left out by the mask" test.json '"test":"not tested"'

# Damage a data byte of the plain archive: the data test reports a CRC error.
cp plain.yel damaged.yel
size=$(stat -c %s damaged.yel)
# The byte is inverted, not overwritten: the archive holds random bytes, and a fixed value could be
# the one already there.
byte=$(od -An -tu1 -j $((size - 30)) -N1 damaged.yel | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 255)))" | dd of=damaged.yel bs=1 seek=$((size - 30)) conv=notrunc 2> /dev/null
"$yelpack" t damaged.yel > /dev/null 2>&1; check "damaged data" 3 $?

"$yelpack" l missing.yel > /dev/null 2>&1; check "missing archive" 6 $?
"$yelpack" l comment.txt > /dev/null 2>&1; check "not an archive" 2 $?
"$yelpack" a > /dev/null 2>&1; check "usage error" 2 $?
"$yelpack" --version > help.log; check "--version" 0 $?
contains "version shown" help.log "yelpack 1."
for command in a l t x sfx; do
  "$yelpack" help $command > help.log; check "help $command" 0 $?
  contains "help $command names it" help.log "yelpack $command "
done
"$yelpack" help x > help.log
contains "help x has the overwrite switches" help.log "-o-"
"$yelpack" help nosuch > /dev/null 2>&1; check "help of no command" 2 $?
"$yelpack" a -p --password secret x.yel src > /dev/null 2>&1; check "no password option on the command line" 2 $?

# Hostile input: every command says when a file holds no archive; a switch that carries a
# password is refused without repeating it; an output folder that cannot be made is exit 9.
for command in t x; do
  "$yelpack" $command comment.txt > /dev/null 2> err.log; check "$command of no archive" 2 $?
  contains "$command says it is no archive" err.log "comment.txt is not an archive or is damaged"
done
for args in "x -pSECRET plain.yel" "a -hpSECRET x.yel src" "-pSECRET"; do
  "$yelpack" $args > /dev/null 2> err.log; check "refused: ${args%%SECRET*}..." 2 $?
  lacks "password not repeated: ${args%%SECRET*}..." err.log SECRET
done
printf 'x' > blocker
"$yelpack" x -o blocker/sub plain.yel > /dev/null 2> err.log; check "output folder that cannot be made" 9 $?
contains "cannot create message" err.log "Cannot create folder blocker"

if [ -n "$conformance" ] && [ -d "$conformance" ]; then
  # Cut inside the second block's salt: no entry may go missing silently.
  head -c 130 "$conformance/enc-headers-4files.yel" > cut.yel
  YELPACK_PASSWORD=password "$yelpack" t cut.yel > test.log 2> err.log; check "cut archive with encrypted headers" 1 $?
  contains "cut reported" err.log "Unexpected end of archive"
  for f in "$conformance"/*.yel; do
    case "$f" in *part[2-9].yel) continue ;; esac
    YELPACK_PASSWORD=password "$yelpack" l "$f" > list.log 2>&1; check "conformance $(basename "$f")" 0 $?
    YELPACK_PASSWORD=password "$yelpack" l -v "$f" > list.log 2>&1; check "conformance -v $(basename "$f")" 0 $?
    contains "conformance CRCs $(basename "$f")" list.log "all header CRCs verified"
  done
else
  echo "conformance archives absent: skipped"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all yelpack command tests passed"
