#!/usr/bin/env bash
# The Windows module's dialogs under Wine, driven by gui_driver.exe as a user would drive them:
# Install, Cancel before and during the extraction, the licence declined, the password asked once
# for several encrypted entries, every button of the replace question (Rename included), the
# next-volume question for a volume that was moved, an error that leaves the dialog in its "Close"
# state with the summary, the silent modes and "/s" with the switches passed to the setup program,
# and a destination that cannot be created. Wine's exit code alone proves nothing: the driver
# checks the installer's exit code itself, and this script checks what each run left on disk.
#   wine_gui_test.sh YELPACK_EXE YELSFX_EXE DRIVER_EXE SETUP_PROBE_EXE [SCREENSHOT_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
yelpack=$1
module=$2
driver=$3
probe=$4
shots=${5:-}
[ -n "$shots" ] && mkdir -p "$shots"
work=$(mktemp -d)
drive_c="$WINEPREFIX/drive_c"
set_dpi() {  # set_dpi N: the screen resolution (dots per inch) of the programs started from now on
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
}
trap 'set_dpi 96; rm -rf "$work" "$drive_c/yelgui"' EXIT
cd "$work"
. "$here/checks.sh"
winpath() { winepath -w "$1" 2>/dev/null; }
mkdir -p probes
export PROBE_DIR=$(winpath "$work/probes")

# make_installer NAME SCRIPT "YELPACK OPTIONS" NAMES... (names relative to src/)
make_installer() {
  local name=$1 script=$2 options=$3
  shift 3
  printf '%s' "$script" | sed 's/$/\r/' > "$name.txt"
  rm -f "$name".yel "$name".part*.yel "$name.exe"
  local comment="-z ../$name.txt"
  [ -z "$script" ] && comment=""
  # shellcheck disable=SC2086
  (cd src && wine "$yelpack" a $comment $options "../$name.yel" "$@" > "../$name-add.log" 2>&1) ||
    fail "pack $name"
  # The installer of a volume set is named like its first volume, so that it finds the next ones.
  local first=$name.yel installer=$name.exe
  [ -f "$name.part1.yel" ] && first=$name.part1.yel installer=$name.part1.exe
  wine "$yelpack" sfx "$module" "$first" "$installer" > "$name-sfx.log" 2>&1 || fail "sfx $name"
}
# drive NAME STEPS...: runs the driver; its lines go to NAME.log and count as one check.
drive() {
  local name=$1
  shift
  timeout -k 5 180 wine "$driver" "$@" > "$name.log" 2>&1
  local status=$?
  if [ $status -eq 0 ] && grep -q " passed, 0 failed" "$name.log"; then
    pass "$name ($(tail -1 "$name.log" | tr -d '\r'))"
  else
    fail "$name (driver exit $status):"
    sed 's/^/    /' "$name.log"
  fi
}
shot() {  # shot NAME: the step that saves a screenshot for the documentation, when asked for
  [ -n "$shots" ] && [ -x /usr/bin/import ] && echo "shot $shots/$1.png"
}
dest() { echo "$drive_c/yelgui/$1"; }
same() {  # same DESCRIPTION FILE EXPECTED_FILE
  if cmp -s "$2" "$3"; then pass "$1"; else fail "$1 ($2 differs from $3)"; fi
}
missing() {  # missing DESCRIPTION PATH
  if [ ! -e "$2" ]; then pass "$1"; else fail "$1 ($2 exists)"; fi
}

mkdir -p src/bin "$drive_c/yelgui"
printf 'Read me.\r\n' > src/readme.txt
printf 'Second file.\r\n' > src/second.txt
head -c 1234567 /dev/urandom > src/sized.bin
cp "$probe" src/bin/setup.exe

# ---- Install: the start dialog with the script's title, text and destination ------------------
make_installer basic "Title=Example Tools
Text
{
Installs the <b>Example Tools</b>.</p>Press Install to go on.
}
Path=C:\\yelgui\\Basic" "" readme.txt sized.bin
drive install run basic.exe wait "Example Tools" within 3000 \
  expect 103 "Installs the Example Tools." expect 101 'C:\yelgui\Basic' \
  expect 1 Install enabled 102 1 $(shot start-dialog) click 1 exit 30000 0
grep -o 'dialog shown after [0-9]* ms' install.log | sed 's/^/    start dialog: /'
same "installed file" "$(dest Basic)/sized.bin" src/sized.bin

# The destination typed into the field; the default text of an archive without a script.
make_installer plain "" "" readme.txt
drive install-typed run plain.exe wait "self-extracting archive" expect 103 "Install" \
  settext 101 'C:\yelgui\Typed\Deeper' click 1 exit 30000 0
same "installed into the typed, new folder" "$(dest Typed/Deeper)/readme.txt" src/readme.txt

# ---- A translation block: dialog texts, message texts and a larger start dialog ----------------
key() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(sys.argv[1].encode()))' "$1"; }
{
  echo "$(key '$STARTDLGInstall')=\"Einrichten\""
  echo "$(key '$STARTDLGInstallation progress')=\"Fortschritt\""
  echo "$(key '$STARTDLG')=\"120*110\""
  echo "$(key 'sExtracting %s')=\"Entpacke %s\""
} > german.txt
(cd src && wine "$yelpack" a ../german.yel readme.txt > /dev/null 2>&1)
wine "$yelpack" sfx --messages german.txt "$module" german.yel german.exe > german-sfx.log 2>&1 || fail "sfx german"
mkdir -p "$(dest German)" && printf 'old\r\n' > "$(dest German)/readme.txt"
# The start dialog unscaled, and 20 % wider by the scale line.
drive plain-width run plain.exe wait "self-extracting" width 550 650 click 2 exit 30000 255
drive translation run german.exe wait "self-extracting" expect 1 Einrichten says Fortschritt \
  width 700 800 settext 101 'C:\yelgui\German' click 1 wait "Confirm file replace" \
  wait "self-extracting" expect 103 "Entpacke readme.txt" wait "Confirm file replace" click 108 \
  exit 30000 0
same "the translated installer extracted" "$(dest German)/readme.txt" src/readme.txt

# ---- The temporary-folder question answered No ---------------------------------------------------
make_installer temp "TempMode=Extract into a temporary folder?,Temporary files" "" readme.txt
drive temp-declined run temp.exe wait "Temporary files" says "temporary folder" click 7 exit 30000 255

# ---- Browse: the folder chooser opens over the start dialog and its Cancel changes nothing ----------
drive browse run plain.exe wait "self-extracting" settext 101 'C:\yelgui\Chosen' click 102 \
  next "" click 2 wait "self-extracting" expect 101 'C:\yelgui\Chosen' click 2 exit 30000 255

# ---- A Unicode name: shown in the entry line and the replace question, renamed to another one ------
# (in a folder: yelpack's command line is ANSI, its folder walk Unicode)
uname="Grüße-日本"
mkdir -p src/uni "$(dest Unicode)/uni"
printf 'unicode\r\n' > "src/uni/$uname.txt"
make_installer unicode "Path=C:\\yelgui\\Unicode" "" uni
printf 'old\r\n' > "$(dest Unicode)/uni/$uname.txt"
drive unicode-name run unicode.exe wait "self-extracting" click 1 wait "Confirm file replace" \
  wait "self-extracting" expect 103 "Extracting uni\\$uname.txt" wait "Confirm file replace" \
  expect 101 "$uname.txt" click 110 wait "Rename" expect 102 "$uname.txt" settext 102 "uni\\Ελληνικά.txt" \
  click 1 exit 30000 0
says "the renamed entry under its Unicode name" "$(dest Unicode)/uni/Ελληνικά.txt" "unicode"
says "the existing file kept" "$(dest Unicode)/uni/$uname.txt" "old"

# ---- Cancel before the extraction ---------------------------------------------------------------
drive cancel-before run basic.exe wait "Example Tools" settext 101 'C:\yelgui\Cancelled' click 2 \
  exit 30000 255
missing "nothing extracted after Cancel" "$(dest Cancelled)"

# ---- The licence: declined ends the run, accepted goes on -----------------------------------------
licence_script="Title=Licensed Tool
Path=C:\\yelgui\\Licensed
License=Licence agreement
{
You may use this tool as you like.
}"
make_installer licence "$licence_script" "" readme.txt
drive licence-decline run licence.exe wait "Licence agreement" expect 101 "use this tool" \
  $(shot licence-dialog) click 2 exit 30000 255
missing "nothing extracted after Decline" "$(dest Licensed)"
drive licence-accept run licence.exe wait "Licence agreement" click 1 wait "Licensed Tool" click 1 \
  exit 30000 0
same "extracted after Accept" "$(dest Licensed)/readme.txt" src/readme.txt

# ---- The password is asked once for several encrypted entries --------------------------------------
printf 'secret word\n' > pw.txt
make_installer crypt "Path=C:\\yelgui\\Crypt" "-p --password-file ../pw.txt" readme.txt second.txt sized.bin
drive password run crypt.exe wait "self-extracting" click 1 wait "Enter password" expect 102 readme.txt \
  settext 101 "secret word" click 1 gone "Enter password" exit 30000 0
grep -c "PASS wait Enter password" password.log | grep -qx 1 && pass "one password question" \
  || fail "the password was asked more than once"
for f in readme.txt second.txt sized.bin; do same "encrypted $f" "$(dest Crypt)/$f" "src/$f"; done

# ---- The replace question: every button ----------------------------------------------------------
for f in a b c d e f; do printf "new $f\r\n" > "src/$f.txt"; done
make_installer replace "Path=C:\\yelgui\\Replace" "" a.txt b.txt c.txt d.txt e.txt f.txt sized.bin
old_files() {
  mkdir -p "$(dest Replace)"
  for f in a b c d e f; do printf "old $f\r\n" > "$(dest Replace)/$f.txt"; done
  head -c 100 /dev/zero > "$(dest Replace)/sized.bin"
}
old_files
drive replace-buttons run replace.exe wait "self-extracting" click 1 \
  wait "Confirm file replace" expect 101 'a.txt' expect 104 "bytes" expect 106 "modified on" \
  expect 105 "bytes" expect 107 "modified on" $(shot replace-prompt) click 108 \
  next "Confirm file replace" expect 101 'b.txt' click 109 \
  next "Confirm file replace" expect 101 'c.txt' click 110 wait "Rename" expect 101 'c.txt' \
  settext 102 'c-renamed.txt' click 1 \
  next "Confirm file replace" expect 101 'd.txt' click 110 wait "Rename" click 2 \
  next "Confirm file replace" expect 101 'd.txt' click 108 \
  next "Confirm file replace" expect 101 'e.txt' click 111 \
  exit 30000 0
r=$(dest Replace)
says "Yes replaced a.txt" "$r/a.txt" "new a"
says "No kept b.txt" "$r/b.txt" "old b"
says "Rename kept c.txt" "$r/c.txt" "old c"
says "Rename extracted under the new name" "$r/c-renamed.txt" "new c"
says "a cancelled rename asked again; Yes replaced d.txt" "$r/d.txt" "new d"
says "Yes to All replaced e.txt" "$r/e.txt" "new e"
says "Yes to All replaced f.txt without a question" "$r/f.txt" "new f"
same "Yes to All replaced sized.bin" "$r/sized.bin" src/sized.bin
old_files
drive replace-no-to-all run replace.exe wait "self-extracting" click 1 \
  wait "Confirm file replace" expect 101 'a.txt' click 112 exit 30000 1
says "No to All kept a.txt" "$r/a.txt" "old a"
says "No to All kept f.txt without a question" "$r/f.txt" "old f"
old_files
rm "$r/a.txt"
# Cancel ends the extraction; the dialog waits with "Close" until the user has seen the list.
drive replace-cancel run replace.exe wait "self-extracting" click 1 \
  wait "Confirm file replace" expect 101 'b.txt' click 113 gone "Confirm" wait "self-extracting" \
  waittext 1 Close expect 103 "Extracting a.txt" click 1 exit 30000 255
says "Cancel kept b.txt" "$r/b.txt" "old b"
says "a.txt before the cancelled question was extracted" "$r/a.txt" "new a"
# The sizes, the new file's with the thousands separator.
make_installer sized "Path=C:\\yelgui\\Replace" "" sized.bin
drive replace-sizes run sized.exe wait "self-extracting" click 1 \
  wait "Confirm file replace" expect 101 sized.bin expect 104 "100 bytes" expect 105 "1,234,567 bytes" \
  click 109 exit 30000 1
head -c 100 /dev/zero | cmp -s - "$r/sized.bin" && pass "No kept sized.bin" || fail "sized.bin changed"

# ---- The next volume, moved away from the installer -------------------------------------------
head -c 300000 /dev/urandom > src/volumes.bin
make_installer vol "Path=C:\\yelgui\\Volumes" "-m0 -v 100k" volumes.bin
mkdir -p moved
mv vol.part[2-9].yel moved/
drive next-volume run vol.part1.exe wait "self-extracting" click 1 wait "Next volume is required" \
  expect 101 "vol.part2.yel" settext 101 "$(winpath "$work/moved/vol.part2.yel")" click 1 \
  exit 30000 0
same "extracted across the moved volume" "$(dest Volumes)/volumes.bin" src/volumes.bin
# Cancelled: the check before the extraction finds the installer incomplete, the summary follows,
# and nothing is written (the destination folder included).
drive next-volume-cancel run vol.part1.exe wait "self-extracting" settext 101 'C:\yelgui\VolCancel' \
  click 1 wait "Next volume is required" click 2 gone "Next volume" wait "Error" says "corrupt" \
  click 1 wait "self-extracting" waittext 1 Close fmt 103 "The installer is incomplete" 1 0000a0 \
  click 1 exit 30000 3
missing "nothing written without the volume" "$(dest VolCancel)"

# ---- An error: the "Close" state and the summary -------------------------------------------------
printf 'GOODCONTENT-%.0s' $(seq 20) > src/good.txt
printf 'BADCONTENT-%.0s' $(seq 20) > src/bad.txt
make_installer damaged "Path=C:\\yelgui\\Damaged
Setup=bin\\setup.exe" -m0 bad.txt good.txt bin/setup.exe
# One byte of the stored entry changes: its CRC fails.
offset=$(grep -abo 'BADCONTENT-BADCONTENT' damaged.exe | head -1 | cut -d: -f1)
printf 'X' | dd of=damaged.exe bs=1 seek=$((offset + 3)) conv=notrunc 2>/dev/null
rm -f probes/*
# The screenshot before the format checks, which select text.
drive error-close run damaged.exe wait "self-extracting" click 1 wait "Error" says "corrupt" click 1 \
  wait "self-extracting" waittext 1 Close expect 103 "CRC failed" pbpos 104 100 $(shot error-state) \
  fmt 103 "CRC failed" 1 0000a0 fmt 103 "Extracting good.txt" 0 auto click 1 exit 30000 3
missing "the damaged file is not left" "$(dest Damaged)/bad.txt"
same "the good file is extracted" "$(dest Damaged)/good.txt" src/good.txt
missing "no setup program after errors" probes/setup.log

# ---- HTML texts: without the browser control the view shows them as plain text ------------------
make_installer htmltext "Title=HTML Tools
Text
{
<p>Welcome to the <b>HTML Tools</b>.</p><p>They go into the folder named below;<br>the <i>setup</i> program runs afterwards.</p>Press <b>Install</b> to go on.
}
License=Licence of the HTML Tools
{
<p>You may <b>use</b> and <u>copy</u> these tools.</p><style>p{color:red}</style>Keep this notice.
}
Path=C:\\yelgui\\Html" "" readme.txt
drive html-texts run htmltext.exe wait "Licence of the HTML Tools" expect 101 "You may use and copy these tools." \
  expect 101 "Keep this notice." noexpect 101 "<" noexpect 101 "color" click 1 gone "Licence of" wait "HTML Tools" \
  expect 103 "Welcome to the HTML Tools." expect 103 "the setup program runs afterwards." \
  expect 103 "Press Install to go on." noexpect 103 "<" $(shot html-start-text) click 2 exit 30000 255
# With the browser control enabled, Wine's has no engine to show a document: the view waits for
# one for 10 seconds, lets the browser go and falls back all the same.
WINEDLLOVERRIDES="winemenubuilder.exe=d" drive html-browser-gives-up run plain.exe wait "self-extracting" 30000 \
  expect 103 "Press Install button to start extraction." noexpect 103 "<" click 2 exit 30000 255

# ---- The French translation of examples/: every text of the start dialog, "Fermer" after errors ---
french=$(winpath "$here/../../examples/messages-fr.txt")
wine "$yelpack" sfx --messages "$french" "$module" plain.yel plain-fr.exe > plain-fr-sfx.log 2>&1 || fail "sfx plain-fr"
drive french run plain-fr.exe wait "Archive auto-extractible Ostrel" expect 1 Installer expect 2 Annuler \
  expect 102 Parcourir says "Dossier cible" says "Progression" \
  expect 103 "Choisissez Installer pour commencer l'extraction." settext 101 'C:\Program Files\Outils' \
  $(shot translated-dialog) click 2 exit 30000 255
wine "$yelpack" sfx --messages "$french" "$module" damaged.yel damaged-fr.exe > damaged-fr-sfx.log 2>&1 ||
  fail "sfx damaged-fr"
offset=$(grep -abo 'BADCONTENT-BADCONTENT' damaged-fr.exe | head -1 | cut -d: -f1)
printf 'X' | dd of=damaged-fr.exe bs=1 seek=$((offset + 3)) conv=notrunc 2>/dev/null
drive french-errors run damaged-fr.exe wait "Archive auto" settext 101 'C:\yelgui\DamagedFr' click 1 \
  wait "Erreur" says "Certains fichiers d'installation sont endommag" click 1 wait "Archive auto" \
  waittext 1 Fermer expect 103 "Erreur de CRC dans bad.txt" expect 103 "Extraction de good.txt" \
  click 1 exit 30000 3

# ---- Right to left, with a larger start dialog: mirrored dialogs and information window ------------
{
  echo "$(key '$LTRLTR')=\"RTL\""
  echo "$(key '$STARTDLG')=\"120*110\""
} > rtl.txt
wine "$yelpack" sfx --messages rtl.txt "$module" licence.yel licence-rtl.exe > rtl-sfx.log 2>&1 || fail "sfx rtl"
drive right-to-left run licence-rtl.exe wait "Licence agreement" mirrored 0 1 mirrored 101 1 leftof 2 1 \
  leftof 101 102 inside 101 inside 102 click 1 wait "Licensed Tool" mirrored 0 1 mirrored 103 1 width 700 800 \
  leftof 2 1 leftof 103 105 leftof 102 101 inside 1 inside 2 inside 101 inside 102 inside 103 inside 104 \
  inside 105 $(shot right-to-left-dialog) settext 101 'C:\yelgui\Rtl' click 1 exit 30000 0
same "extracted by the right-to-left installer" "$(dest Rtl)/readme.txt" src/readme.txt
drive left-to-right run licence.exe wait "Licence agreement" mirrored 0 0 mirrored 101 0 leftof 1 2 \
  click 2 exit 30000 255

# ---- High resolution: 150 % and 200 %, the picture drawn to scale, every control in its place ------
set_dpi 144
drive dpi-150 run licence.exe wait "Licence agreement" inside 1 inside 2 inside 101 inside 102 \
  height 102 275 285 click 1 wait "Licensed Tool" width 800 1000 inside 1 inside 2 inside 101 inside 102 \
  inside 103 inside 104 inside 105 height 105 275 285 leftof 105 103 leftof 1 2 click 2 exit 30000 255
set_dpi 192
drive dpi-200 run licence.exe wait "Licence agreement" inside 1 inside 2 inside 101 inside 102 \
  height 102 368 376 click 1 wait "Licensed Tool" width 1100 1300 inside 1 inside 2 inside 101 inside 102 \
  inside 103 inside 104 inside 105 height 105 368 376 leftof 105 103 leftof 1 2 $(shot dialog-200-percent) \
  click 2 exit 30000 255
set_dpi 96

# ---- Silent modes --------------------------------------------------------------------------------
rm -f probes/*
make_installer setup "Path=C:\\yelgui\\Silent
Setup=bin\\setup.exe /fromscript" "" readme.txt bin/setup.exe
drive silent-switch run "setup.exe /s /extra" exit 30000 0
for _ in $(seq 100); do [ -f probes/setup.log ] && break; sleep 0.1; done
says "setup program with the script's parameters and the switches" probes/setup.log "args:/fromscript /s /extra"
same "silent run extracted" "$(dest Silent)/readme.txt" src/readme.txt
# A prompt stops each silent mode, so the driver can look at the start dialog behind it.
for mode in 1 2 3; do
  make_installer silent$mode "Silent=$mode
Path=C:\\yelgui\\Silent" "" readme.txt
  # Mode 1 keeps the start dialog hidden; 2 and 3 show it and start at once (they differ in the
  # destination field before the start, which the extraction disables in both).
  look="wait self-extracting"
  [ $mode = 1 ] && look="hidden self-extracting"
  drive silent-mode-$mode run silent$mode.exe wait "Confirm file replace" $look enabled 1 0 \
    noexpect 103 "Install" wait "Confirm file replace" click 108 exit 30000 0
done

# ---- PPM with filters: the probe program's x86 code under filter records after escape 3 ---------------
make_installer ppmfilters "Path=C:\\yelgui\\PpmFilters" "-mc6:16" readme.txt bin/setup.exe
drive ppm-filters run "ppmfilters.exe /s" exit 30000 0
same "PPM with filters extracted bit-exact" "$(dest PpmFilters)/bin/setup.exe" src/bin/setup.exe

# ---- A destination that cannot be created ----------------------------------------------------------
drive bad-destination run plain.exe wait "self-extracting" settext 101 'Q:\no\such\drive' click 1 \
  wait "Error" says "not accessible" click 1 exit 30000 1

# ---- Cancel during a long entry ----------------------------------------------------------------------
head -c 400000000 /dev/zero > src/huge.bin
make_installer long "Path=C:\\yelgui\\Long" -m1 readme.txt huge.bin
rm -f src/huge.bin
drive cancel-during run long.exe wait "self-extracting" click 1 waittext 103 "huge.bin" 20000 \
  pbmin 104 5 click 2 exit 30000 255
same "the entry finished before Cancel is kept" "$(dest Long)/readme.txt" src/readme.txt
missing "the half-written entry is gone" "$(dest Long)/huge.bin"
if ls "$(dest Long)" | grep -v '^readme.txt$' | grep -q .; then
  fail "temporary output left: $(ls "$(dest Long)")"
else
  pass "no temporary output left"
fi

# ---- The installer's own switches in the start dialog ---------------------------------------------
# A listing and a test run fill the information window and wait with "Close"; nothing is written.
# The listing's columns line up (a fixed-pitch font) and the focus is on Close, not on the text.
drive list-switch run "basic.exe /yel:list" wait "self-extracting" waittext 1 Close \
  expect 103 "sized.bin" expect 103 "2 files, 0 folders, 1234577 bytes" focus 1 $(shot listing) \
  pitch 103 "     1234567" fixed click 1 exit 30000 0
drive test-switch run "basic.exe /yel:test /yel:dest=C:\\yelgui\\Tested" wait "self-extracting" \
  waittext 1 Close expect 103 "Testing sized.bin" expect 103 "2 files tested, all OK" click 1 exit 30000 0
missing "the test run wrote nothing" "$(dest Tested)"
drive bad-switch run "basic.exe /s /yel:nope" wait "self-extracting" waittext 1 Close \
  expect 103 "Unknown switch: /yel:nope" expect 103 "/yel:dest=FOLDER" click 1 exit 30000 2
# An installer cut short: the message and the summary after Install, before anything is written.
cp basic.exe cut.exe
truncate -s -5000 cut.exe
drive cut-installer run "cut.exe /yel:dest=C:\\yelgui\\Cut" wait "Example Tools" click 1 \
  wait "Error" says "corrupt" click 1 \
  wait "Example Tools" waittext 1 Close expect 103 "The installer is incomplete: 4993 bytes are missing. Download it again." \
  click 1 exit 30000 3
missing "the cut installer wrote nothing" "$(dest Cut)"

if [ "$failures" -eq 0 ]; then
  echo "all Wine dialog tests passed"
else
  echo "$failures Wine dialog test(s) failed"
  exit 1
fi
