#!/usr/bin/env bash
# Remakes the seed inputs of the archive-header, extraction and PPM fuzz targets with yelpack:
# small archives of each kind the reader meets (stored, LZ, solid, comment, Unicode name, folders,
# encrypted data and headers with the password the targets give ahead, "x"), and the packed data
# of PPM entries.
#   tests/fuzz/make_seeds.sh [YELPACK]     (default: build/native/yelpack)
set -euo pipefail
cd "$(dirname "$0")/../.."
yelpack=$(realpath "${1:-build/native/yelpack}")
corpus=$PWD/tests/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/sub
printf 'hello, world\n' > src/a.txt
for i in 1 2 3 4 5 6; do printf 'line %d of a small text that repeats itself\n' "$i"; done > src/sub/b.txt
printf 'caf\xc3\xa9' > 'src/sub/caf'$'\xc3\xa9''.txt'
printf 'Title=Seed\nSilent=1\n' > comment.txt

export YELPACK_PASSWORD=x
pack() { local name=$1; shift; "$yelpack" a "$@" "$name.yel" src >/dev/null; }
pack stored -m0
pack lz -m3
pack solid -m3 -s
pack comment -m0 -z comment.txt
pack data-encrypted -m3 -p
pack headers-encrypted -m0 -hp

header=$corpus/archive_header_fuzz
extraction=$corpus/extraction_fuzz
rm -rf "$header" "$extraction"
mkdir -p "$header" "$extraction"
for f in *.yel; do
  cp "$f" "$header/$f"
done
# The extraction target puts its own marker and main header in front: its input is a flag byte
# (bit 0: solid) and the blocks behind the main header of an archive without a comment.
marker_and_main=$((7 + 13))
for f in stored lz data-encrypted; do
  { printf '\0'; tail -c +$((marker_and_main + 1)) "$f.yel"; } > "$extraction/$f"
done
{ printf '\1'; tail -c +$((marker_and_main + 1)) solid.yel; } > "$extraction/solid"
ls -l "$header" "$extraction" | awk 'NF > 5 {print $5, $9}'

# The PPM target: a control byte and a split byte (255: the whole input is the first entry), then
# the packed data of one PPM entry, cut from behind the file header (the end block follows it:
# 7 bytes). Round-trip inputs (control bit 4) are plain text.
ppm=$corpus/ppm_fuzz
rm -rf "$ppm"
mkdir -p "$ppm"
end_block=7
for setting in 2:1 6:1 16:2 64:1; do
  order=${setting%:*} memory=${setting#*:}
  "$yelpack" a -mc"$setting" "ppm$order.yel" src/sub/b.txt >/dev/null
  packed=$("$yelpack" l -v "ppm$order.yel" | sed -n 's/.*packed \([0-9]*\),.*/\1/p')
  { printf '\0\377'; tail -c $((packed + end_block)) "ppm$order.yel" | head -c "$packed"; } \
    > "$ppm/order$order-${memory}m"
done
{ printf '\x13'; cat src/sub/b.txt; } > "$ppm/round-trip-o5"
{ printf '\xb6'; cat src/sub/b.txt src/sub/b.txt; } > "$ppm/round-trip-matches"
ls -l "$ppm" | awk 'NF > 5 {print $5, $9}'
