#!/usr/bin/env bash
# Installers with scripts under Wine, on the module's silent path (no dialog is shown): the script
# passes, the extraction and the platform actions, checked from the Linux side: the setup program
# started with the script's parameters and the installer's switches and "sfxname" in its
# environment, the pre-setup program waited for before deletions and extraction, the saved-paths
# value read back from the registry, shell links in the desktop and Programs folders, and a TempMode
# folder removed after the setup program has ended. Wine's exit code alone proves nothing, so every
# step also checks what it left behind.
#   wine_script_test.sh YELPACK_EXE YELSFX_EXE SETUP_PROBE_EXE
set -u
here=$(cd "$(dirname "$0")" && pwd)
yelpack=$1
module=$2
probe=$3
work=$(mktemp -d)
drive_c="$WINEPREFIX/drive_c"
trap 'wine reg delete "HKCU\\Software\\Ostrel SFX" /f >/dev/null 2>&1; rm -rf "$work" "$drive_c/yeltest"' EXIT
cd "$work"
. "$here/checks.sh"
# The probe's log, waiting up to 10 s for a setup program that runs on its own.
probe_log() {
  for _ in $(seq 100); do [ -f "probes/$1.log" ] && break; sleep 0.1; done
  cat "probes/$1.log" 2>/dev/null
}
winpath() { winepath -w "$1" 2>/dev/null; }
# Builds installer.exe from src/ with the script in $1.
make_installer() {
  printf '%s' "$1" | sed 's/$/\r/' > script.txt
  rm -f arc.yel installer.exe
  (cd src && wine "$yelpack" a -z ../script.txt ../arc.yel readme.txt bin > ../add.log 2>&1) || fail "pack"
  wine "$yelpack" sfx "$module" arc.yel installer.exe > sfx.log 2>&1 || fail "sfx"
}

mkdir -p src/bin probes
export PROBE_DIR=$(winpath "$work/probes")
printf 'Read me.\r\n' > src/readme.txt
cp "$probe" src/bin/setup.exe
cp "$probe" prep.exe

# ---- A full script, silent from the command line -------------------------------------------------
app="$drive_c/yeltest/App"
mkdir -p "$app"
printf 'stale\n' > "$app/stale.old"
make_installer "Path=C:\\yeltest\\App
SavePath
Overwrite
Presetup=$(winpath "$work/prep.exe") /early
Delete=*.old
Setup=bin\\setup.exe /fromscript
Shortcut=D, bin\\setup.exe, , Runs the probe, Setup Probe
Shortcut=P, bin\\setup.exe, Yel Tools, , Probe"
timeout 120 wine installer.exe /s /extra > run.log 2>&1; code "silent run" 0 $?
[ -f "$app/readme.txt" ] && pass "extracted into the script's Path" || fail "nothing in $app"
[ ! -e "$app/stale.old" ] && pass "Delete removed *.old" || fail "stale.old still there"
says "pre-setup waited for, before the deletion" probes/prep.log "stale.old"
says "pre-setup parameters and switches" probes/prep.log "args:/early /s /extra"
if grep -q '^readme.txt$' probes/prep.log; then fail "pre-setup ran after the extraction"; else pass "pre-setup ran before the extraction"; fi
probe_log setup > /dev/null
says "setup program with its parameters and the installer's switches" probes/setup.log "args:/fromscript /s /extra"
says "sfxname holds the installer's path" probes/setup.log "sfxname:$(winpath "$work/installer.exe")"
says "setup program runs in the destination" probes/setup.log "pwd:C:\\yeltest\\App"
wine reg query "HKCU\\Software\\Ostrel SFX" /v "C%%yeltest%App" > reg.log 2>&1
says "saved destination read back from the registry" reg.log "C:\\yeltest\\App"
find "$drive_c/users" -name 'Setup Probe.lnk' -path '*Desktop*' | grep -q . \
  && pass "desktop shortcut" || fail "no Setup Probe.lnk on the desktop"
find "$drive_c/users" -name 'Probe.lnk' -path '*Programs/Yel Tools*' | grep -q . \
  && pass "Programs shortcut in its subfolder" || fail "no Yel Tools\\Probe.lnk in Programs"

# ---- TempMode: the setup program is waited for, then the folder goes --------------------------
rm -f probes/*
make_installer "TempMode
Setup=bin\\setup.exe"
timeout 120 wine installer.exe /s > temp.log 2>&1; code "TempMode run" 0 $?
# Waited for: the log is complete when the installer has ended.
says "setup program ran in a temporary folder" probes/setup.log "YelSFX"
says "the temporary folder held the archive" probes/setup.log "readme.txt"
temp_folder=$(sed -n 's/^pwd://p' probes/setup.log | tr -d '\r')
if [ -n "$temp_folder" ] && [ ! -e "$(winepath -u "$temp_folder" 2>/dev/null)" ]; then
  pass "temporary folder removed after the setup program ended"
else
  fail "temporary folder $temp_folder still there"
fi

# ---- An ".inf" setup file is installed through its "Install" verb --------------------------------
rm -f probes/*
printf '[Version]\r\nSignature="$Chicago$"\r\n\r\n[DefaultInstall]\r\nAddReg=Probe.AddReg\r\n\r\n[Probe.AddReg]\r\nHKCU,Software\\YelInfTest,Installed,,"by the inf"\r\n' > src/bin/install.inf
mkdir -p "$drive_c/yeltest/Inf"
make_installer "Path=C:\\yeltest\\Inf
Setup=bin\\install.inf"
timeout 120 wine installer.exe /s > inf.log 2>&1; code "run with an .inf setup file" 0 $?
wine reg query "HKCU\\Software\\YelInfTest" /v Installed > inf-reg.log 2>&1
says "the .inf was installed (its AddReg value is there)" inf-reg.log "by the inf"
wine reg delete "HKCU\\Software\\YelInfTest" /f > /dev/null 2>&1
rm -f src/bin/install.inf

# ---- A setup program that cannot be started never blocks a silent run --------------------------
rm -f probes/*
mkdir -p "$drive_c/yeltest/Missing"
make_installer "Silent=1
Path=C:\\yeltest\\Missing
Presetup=missing-program.exe
Setup=also-missing.exe /q"
timeout 60 wine installer.exe > missing.log 2>&1; code "missing programs in a script-silent run" 0 $?
[ -f "$drive_c/yeltest/Missing/readme.txt" ] && pass "extracted despite the missing programs" || fail "not extracted"

# ---- The installer's own switches ----------------------------------------------------------------
# Foreign switches reach the setup program untouched; /yel:dest overrides the script's Path.
rm -f probes/*
mkdir -p "$drive_c/yeltest/Script"
make_installer "Path=C:\\yeltest\\Script
Presetup=$(winpath "$work/prep.exe")
Setup=bin\\setup.exe /fromscript"
timeout 120 wine installer.exe /S /D=C:\\Tool /yel:dest=C:\\yeltest\\Given /VERYSILENT /LOG /qn > sw.log 2>&1
code "run with foreign switches and /yel:dest" 0 $?
[ -f "$drive_c/yeltest/Given/readme.txt" ] && pass "extracted into /yel:dest" || fail "nothing in C:\\yeltest\\Given"
[ ! -e "$drive_c/yeltest/Script/readme.txt" ] && pass "not into the script's Path" || fail "extracted into the script's Path"
probe_log setup > /dev/null
says "foreign switches passed on untouched, ours taken out" probes/setup.log "args:/fromscript /S /D=C:\\Tool /VERYSILENT /LOG /qn"

# Extract only: no pre-setup, no setup program.
rm -f probes/*
timeout 120 wine installer.exe /s /yel:extract "/yel:dest=C:\\yeltest\\Extract Only" > ex.log 2>&1
code "extract-only run" 0 $?
[ -f "$drive_c/yeltest/Extract Only/readme.txt" ] && pass "extract only: files there" || fail "extract only: nothing extracted"
sleep 1
[ ! -e probes/prep.log ] && [ ! -e probes/setup.log ] && pass "extract only: no pre-setup or setup program" \
  || fail "extract only started a program"

# A listing and a test run of a silent installer go to the log only; nothing is written.
rm -rf "$drive_c/yeltest/Listed"
log_file=$(winpath "$work/admin.log")
timeout 120 wine installer.exe /s /yel:list /yel:dest=C:\\yeltest\\Listed "/yel:log=$log_file" > list.log 2>&1
code "silent listing" 0 $?
timeout 120 wine installer.exe /s /yel:test "/yel:log=$log_file" > test.log 2>&1
code "silent test" 0 $?
says "the log lists the entries" admin.log "readme.txt"
says "the log has the listing's totals" admin.log "2 files, 1 folders"
says "the log has the test's verdict" admin.log "2 files tested, all OK"
[ "$(grep -c '^Exit code: 0' admin.log)" = 2 ] && pass "both exit codes logged" || fail "exit codes: $(cat admin.log)"
[ ! -e "$drive_c/yeltest/Listed" ] && pass "the listing wrote nothing" || fail "the listing extracted"

# The setup program's exit code, when asked for.
rm -f probes/*
PROBE_EXIT=7 timeout 120 wine installer.exe /s /yel:setupexit /yel:dest=C:\\yeltest\\Exit > exit.log 2>&1
code "the setup program's exit code with /yel:setupexit" 7 $?
[ -f probes/setup.log ] && pass "the setup program was waited for" || fail "not waited for the setup program"
rm -f probes/*
PROBE_EXIT=7 timeout 120 wine installer.exe /s /yel:dest=C:\\yeltest\\Exit2 > exit2.log 2>&1
code "the installer's own exit code without it" 0 $?
probe_log setup > /dev/null

# The password from a file, for encrypted entries.
printf 'secret word\r\n' > pw.txt
printf 'Path=C:\\yeltest\\Crypt\r\n' > script.txt
rm -f arc.yel crypt.exe
printf 'secret word\n' > pack-pw.txt
(cd src && wine "$yelpack" a -p --password-file ../pack-pw.txt -z ../script.txt ../arc.yel readme.txt > ../add.log 2>&1) || fail "pack encrypted"
wine "$yelpack" sfx "$module" arc.yel crypt.exe > sfx.log 2>&1 || fail "sfx encrypted"
timeout 120 wine crypt.exe /s "/yel:pwfile=$(winpath "$work/pw.txt")" > pw.log 2>&1
code "encrypted installer with /yel:pwfile" 0 $?
cmp -s "$drive_c/yeltest/Crypt/readme.txt" src/readme.txt && pass "decrypted with the file's password" || fail "not decrypted"

if [ "$failures" -eq 0 ]; then
  echo "all Wine script tests passed"
else
  echo "$failures Wine script test(s) failed"
  exit 1
fi
