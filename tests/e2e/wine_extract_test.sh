#!/usr/bin/env bash
# yelpack.exe under Wine, end to end through the Windows file layer: it packs a tree with names
# beyond ASCII, a read-only file and known times, then extracts and tests it, answers the replace
# and password questions on standard input, replaces files only with complete entries, and the
# results are checked from the Linux side.
# Wine's exit code alone proves nothing (a program that never ran can exit with 0), so every step
# also checks what the program printed.
#   wine_extract_test.sh YELPACK_EXE
set -u
yelpack=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
code() {  # code DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (exit code $3, expected $2)"; fi
}
# The owner's write bit (tests may run as root, for whom every file is writable).
writable() { [ $(( 0$(stat -c %a "$1") & 0200 )) -ne 0 ]; }
says() {  # says DESCRIPTION FILE TEXT
  if grep -qF -- "$3" "$2"; then pass "$1"; else fail "$1 (no \"$3\" in:)"; sed 's/^/    /' "$2"; fi
}
run() { wine "$yelpack" "$@"; }

mkdir -p src/docs/deeper src/empty
printf 'Read me.\r\n' > src/readme.txt
head -c 200000 /dev/urandom > src/docs/random.bin
printf 'umlauts\n' > "src/docs/Grüße ÄÖÜ.txt"
printf 'kanji\n' > "src/docs/deeper/日本語.txt"
printf 'locked\n' > src/docs/locked.txt
touch -d '2019-03-04 05:06:08' src/docs/random.bin
chmod a-w src/docs/locked.txt

run a arc.yel src > add.log 2>&1; code "pack" 0 $?
says "pack lists its entries" add.log "Created arc.yel"

run x -o out arc.yel > x.log 2> x.err; code "extract" 0 $?
says "entry lines" x.log 'Extracting src\docs\random.bin'
if diff -r src out/src > diff.log; then pass "extracted tree equals the source"; else fail "tree differs"; cat diff.log; fi
[ "$(stat -c %Y out/src/docs/random.bin)" = "$(stat -c %Y src/docs/random.bin)" ] \
  && pass "modification time kept" || fail "modification time"
! writable out/src/docs/locked.txt && pass "read-only kept" || fail "read-only attribute lost"
[ -d out/src/empty ] && pass "empty folder" || fail "empty folder missing"

run t arc.yel > t.log 2>&1; code "test" 0 $?
says "test verdicts" t.log "OK     src\\docs\\locked.txt"

# Replace questions answered on standard input (one existing file per run, so that the order of
# the entries does not matter); Yes replaces a read-only file.
mkdir -p yes/src/docs no/src cancel/src
printf 'old\n' > yes/src/docs/locked.txt; chmod a-w yes/src/docs/locked.txt
printf 'y\n' | run x -o yes arc.yel > yes.log 2> yes.err; code "extract over a read-only file" 0 $?
says "replace question asked" yes.err "locked.txt already exists"
[ "$(cat yes/src/docs/locked.txt)" = "locked" ] && pass "read-only file replaced after Yes" || fail "read-only file not replaced"
! writable yes/src/docs/locked.txt && pass "replaced file read-only again" || fail "replaced file writable"
printf 'changed\n' > no/src/readme.txt
printf 'n\n' | run x -o no arc.yel > no.log 2> no.err; code "extract, keeping a file" 0 $?
[ "$(cat no/src/readme.txt)" = "changed" ] && pass "No keeps the file" || fail "No replaced the file"
cmp -s src/docs/random.bin no/src/docs/random.bin && pass "the rest extracted" || fail "the rest missing"

# Cancel at the question: user break, the file stays as it was.
printf 'changed\n' > cancel/src/readme.txt
printf 'q\n' | run x -o cancel arc.yel > cancel.log 2>&1; code "cancel" 255 $?
[ "$(cat cancel/src/readme.txt)" = "changed" ] && pass "cancel keeps the file" || fail "cancel changed the file"

# Encrypted entries: the password from standard input, a wrong one leaves no file behind.
YELPACK_PASSWORD='pass word' run a -p enc.yel src > /dev/null 2>&1; code "pack encrypted" 0 $?
printf 'pass word\n' | run x -o encout enc.yel > enc.log 2> enc.err; code "extract encrypted" 0 $?
says "password prompt" enc.err "Enter password"
cmp -s src/docs/random.bin encout/src/docs/random.bin && pass "decrypted data" || fail "decrypted data differs"
printf 'wrong\n' | run x -o badout enc.yel > bad.log 2> bad.err; code "wrong password" 3 $?
says "wrong password message" bad.err "CRC failed in the encrypted file src\\readme.txt (wrong password ?)"
[ ! -e badout/src/readme.txt ] && pass "no file after a wrong password" || fail "file left after a wrong password"

# Entries are written under a temporary name and renamed over their own (MoveFileEx) only once
# complete and checked: a damaged entry leaves the file it was to replace as it was. One byte in
# the middle of a stored archive lies in the data of random.bin, nearly all of the archive.
run a -m0 stored.yel src > /dev/null 2>&1; code "pack stored" 0 $?
cp stored.yel damaged.yel
middle=$(( $(stat -c %s stored.yel) / 2 ))
byte=$(od -An -tu1 -j "$middle" -N1 stored.yel | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of=damaged.yel bs=1 seek="$middle" conv=notrunc 2>/dev/null
mkdir -p keep/src/docs
printf 'mine\n' > keep/src/docs/random.bin
printf 'y\n' | run x -o keep damaged.yel > keep.log 2> keep.err; code "damaged entry over a file" 3 $?
says "damaged entry reported" keep.err 'CRC failed in src\docs\random.bin'
[ "$(cat keep/src/docs/random.bin)" = "mine" ] && pass "damaged entry keeps the file it was to replace" \
  || fail "file replaced by a damaged entry"
cmp -s src/readme.txt keep/src/readme.txt && pass "the rest extracted" || fail "the rest missing"
left=$(find . -name '*.yeltmp*')
[ -z "$left" ] && pass "no temporary file left" || fail "temporary files left: $left"

# Filtered and PPM data through the Windows build: a 24-bit BMP picture, a 16-bit stereo WAV
# sound, an x86-64 program (this very yelpack.exe) and text, packed at -m5 (filters, and PPM where
# it packs smaller), at -m3 without filters and with PPM forced, then tested and extracted.
mkdir -p media
perl -e '
  my ($w, $h) = (256, 96); my $row = $w * 3;
  print "BM", pack("VvvV", 54 + $row * $h, 0, 0, 54), pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, $row * $h, 2835, 2835, 0, 0);
  srand(7);
  for my $y (0 .. $h - 1) { for my $x (0 .. $w - 1) {
    print pack("CCC", ($x + $y + int(rand(4))) & 255, ($x * 2 + int(rand(4))) & 255, ($y * 3 + int(rand(4))) & 255) } }
' > media/picture.bmp
perl -e '
  my $n = 60000; my $bytes = $n * 4;
  print "RIFF", pack("V", 36 + $bytes), "WAVEfmt ", pack("VvvVVvv", 16, 1, 2, 44100, 44100 * 4, 4, 16), "data", pack("V", $bytes);
  for my $i (0 .. $n - 1) { print pack("ss", int(9000 * sin($i / 20.0)), int(7000 * sin($i / 33.0 + 1))) }
' > media/sound.wav
cp "$yelpack" media/program.exe
perl -e 'srand(3); my @w = qw(archive block entry filter window model context symbol table stream);
  for (1 .. 40000) { print $w[int(rand(@w))], ($_ % 12 ? " " : "\n") }' > media/words.txt
for switches in "-m5" "-m3 -mf-" "-mc6:16"; do
  name=$(echo "$switches" | tr -d ' :-')
  run a $switches "$name.yel" media > "$name-add.log" 2>&1; code "pack media $switches" 0 $?
  run t "$name.yel" > "$name-t.log" 2>&1; code "test media $switches" 0 $?
  says "media $switches tested" "$name-t.log" "5 entries tested, 0 with errors"
  run x -o "$name" "$name.yel" > "$name-x.log" 2>&1; code "extract media $switches" 0 $?
  if diff -r media "$name/media" > "$name-diff.log"; then pass "media $switches bit-exact"
  else fail "media $switches differ"; cat "$name-diff.log"; fi
done
m5=$(stat -c %s m5.yel); plain=$(stat -c %s m3mf.yel)
[ "$m5" -lt "$plain" ] && pass "filters and PPM pack smaller ($m5 < $plain bytes)" \
  || fail "-m5 not smaller than -m3 -mf- ($m5 >= $plain bytes)"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all Wine extraction tests passed"
