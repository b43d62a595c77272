#!/usr/bin/env bash
# End-to-end installer extraction next to gzip -dc and zstd -dc of the same files:
#   bench/e2e.sh [FILE...]        (corpus file names; default text.bin x86.bin, about 100 MB)
# Packs the files at -m3 into an installer made with the Linux module, and the same files with
# gzip -6 and zstd -3 (their defaults); then times `./setup /s` into an empty folder and
# `gzip -dc` / `zstd -dc` of every file into another, all of it on a tmpfs (E2E_DIR, default
# /dev/shm), best wall-clock time of E2E_ROUNDS (default 5) runs each. Also the installer's peak
# resident memory (/usr/bin/time, when installed). Ratios above 1.0 mean the installer is faster.
# The corpus comes from YEL_BENCH_CORPUS (default bench/corpus; `bench/run.sh --corpus` builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${YEL_BENCH_CORPUS:-$root/bench/corpus}"
rounds="${E2E_ROUNDS:-5}"
files=("$@")
[ ${#files[@]} -eq 0 ] && files=(text.bin x86.bin)
for f in "${files[@]}"; do
  [ -r "$corpus/$f" ] || { echo "corpus file $corpus/$f missing: run bench/run.sh --corpus"; exit 1; }
done
for tool in gzip zstd; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target yelsfx yelpack >/dev/null

work=$(mktemp -d "${E2E_DIR:-/dev/shm}/yel_e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/out"
total=0
for f in "${files[@]}"; do
  cp "$corpus/$f" "$work/src/$f"
  total=$((total + $(stat -c %s "$corpus/$f")))
done
(cd "$work/src" && "$root/build/release/yelpack" a -m3 "$work/setup.yel" "${files[@]}" >/dev/null)
"$root/build/release/yelpack" sfx "$root/build/release/yelsfx" "$work/setup.yel" "$work/setup" >/dev/null
for f in "${files[@]}"; do
  gzip -6 -c "$work/src/$f" >"$work/$f.gz"
  zstd -q -3 -c "$work/src/$f" >"$work/$f.zst"
done
rm -rf "$work/src"

# Best wall-clock and best processor (user + system) nanoseconds of `rounds` runs of "$@" in an
# emptied output folder, as "WALL CPU". On a busy machine the processor time is the steadier one.
best_of() {
  local best_wall="" best_cpu="" wall cpu
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out" && mkdir "$work/out"
    read -r wall cpu < <(cd "$work/out" && python3 -c '
import resource, subprocess, sys, time
start = time.perf_counter_ns()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
wall = time.perf_counter_ns() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(wall, int((r.ru_utime + r.ru_stime) * 1e9))' "$@")
    if [ -z "$best_wall" ] || [ "$wall" -lt "$best_wall" ]; then best_wall=$wall; fi
    if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}
# Every file through `TOOL -dc` into the current folder (a script of its own, so that the timing
# above sees it as one child).
decompress_all() {  # tool suffix
  local script="" f
  for f in "${files[@]}"; do script+="$1 -dc '$work/$f.$2' >'$f' && "; done
  echo "${script}true"
}
check_output() {
  local f
  for f in "${files[@]}"; do cmp -s "$corpus/$f" "$work/out/$f" || { echo "$1: $f differs"; exit 1; }; done
}

read -r ns_setup cpu_setup < <(best_of "$work/setup" /s); check_output "setup /s"
read -r ns_gzip cpu_gzip < <(best_of bash -c "$(decompress_all gzip gz)"); check_output "gzip -dc"
read -r ns_zstd cpu_zstd < <(best_of bash -c "$(decompress_all zstd zst)"); check_output "zstd -dc"

mb=$(awk -v b="$total" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "-- ${files[*]}: $mb MB on $(df --output=fstype "$work" | tail -1), best of $rounds;" \
     "wall-clock time, and processor time (user + system) after the slash"
line() {  # what wall cpu [goal]: the figures, and for an anchor how much faster setup /s is
  awk -v what="$1" -v ns="$2" -v cpu="$3" -v goal="${4:-0}" -v setup="$ns_setup" \
      -v setupCpu="$cpu_setup" -v b="$total" 'BEGIN {
    printf "%-26s %5.0f / %5.0f ms %5.0f / %5.0f MB/s", what, ns / 1e6, cpu / 1e6,
           b / (ns / 1e9) / 1e6, b / (cpu / 1e9) / 1e6
    if (what !~ /^setup/) {
      r = ns / setup
      rc = cpu / setupCpu
      printf "   setup /s %.2fx / %.2fx", r, rc
      if (goal > 0) printf "  (goal >= %.1fx %s)", goal, (r >= goal ? "met" : "MISSED")
    }
    printf "\n"
  }'
}
line "setup /s (-m3 installer)" "$ns_setup" "$cpu_setup"
line "gzip -dc (gzip -6)" "$ns_gzip" "$cpu_gzip" 2.0
line "zstd -dc (zstd -3)" "$ns_zstd" "$cpu_zstd"

if [ -x /usr/bin/time ]; then
  rm -rf "$work/out" && mkdir "$work/out"
  rss=$(cd "$work/out" && /usr/bin/time -f %M "$work/setup" /s 2>&1 >/dev/null | tail -1)
  awk -v k="$rss" 'BEGIN { printf "%-36s %8.2f MiB peak resident (goal <= 12 MiB %s)\n",
    "setup /s memory", k / 1024, (k / 1024 <= 12 ? "met" : "MISSED") }'
fi
