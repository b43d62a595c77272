# Checks shared by the end-to-end scripts, sourced by them: each prints "ok: ..." or "FAIL: ..."
# and counts the failures in `failures`.
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
code() {  # code DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (exit code $3, expected $2)"; fi
}
says() {  # says DESCRIPTION FILE TEXT
  if grep -qF -- "$3" "$2"; then pass "$1"; else fail "$1 (no \"$3\" in:)"; sed 's/^/    /' "$2"; fi
}
