#!/usr/bin/env bash
# The example tools' command line: usage and exit codes (0 done, 1 a file
# failed, 2 a wrong command line) and a reason for every failure.
# Usage: tool_usage.sh PELM_MAKE PELM_INFO
set -u
make=$1 info=$2
samples=$(cd "$(dirname "$0")/../examples/samples" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fails=0
# expect NAME CODE PATTERN COMMAND...: exit code CODE and output (stdout and
# stderr) matching the extended regular expression PATTERN.
expect() {
  local name=$1 code=$2 pattern=$3; shift 3
  local out rc
  out=$("$@" 2>&1); rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "FAIL $name: exit $rc (want $code), output:"; echo "$out" | head -8; fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}
printf 'P6\n48 32\n255\n' > a.ppm
head -c $((48 * 32 * 3)) /dev/urandom >> a.ppm
cjpeg -quality 95 a.ppm > a.jpg
/usr/bin/convert a.ppm bmp3:b.bmp
/usr/bin/convert a.ppm c.png
/usr/bin/convert a.ppm g.gif
/usr/bin/convert a.ppm v5.bmp           # ImageMagick's default: the V5 header
/usr/bin/convert a.ppm w.webp 2>/dev/null || printf 'RIFF\x24\0\0\0WEBPVP8 ' > w.webp
head -c 300 a.jpg > cut.jpg  # cut inside the tables
/usr/bin/convert "$samples/parrots.png" photo.ppm
cjpeg -quality 90 photo.ppm > photo.jpg
head -c $(($(wc -c < photo.jpg) / 2)) photo.jpg > half.jpg  # cut inside the scan
head -c 2000 /dev/urandom > random.bin
echo "plain text" > text.txt
mkdir dir out

for t in "$make" "$info"; do
  n=$(basename "$t")
  expect "$n --help" 0 '^usage: ' "$t" --help
  expect "$n without arguments" 2 '^usage: ' "$t"
  expect "$n unknown option" 2 'unknown option --bogus' "$t" --bogus a.jpg
  expect "$n missing file" 1 'No such file or directory' "$t" missing.jpg
  expect "$n directory" 1 'Is a directory' "$t" dir
  expect "$n unwritable --out" 1 'cannot write into .*(No such file|Not a directory)' "$t" --out a.jpg/x a.jpg
done
expect "pelm_info --help names the decoded kinds" 0 'BMP.*PNG|PNG.*BMP' "$info" --help
for f in random.bin text.txt w.webp v5.bmp; do
  expect "pelm_info $f" 1 "$f: not a JPEG, BMP, PNG, GIF or WBMP file" "$info" "$f"
done
expect "pelm_info GIF measured" 0 'g.gif: GIF, 48 x 32' "$info" g.gif
expect "pelm_info GIF with --out" 1 'cannot decode GIF' "$info" --out out g.gif
expect "pelm_info JPEG with --out" 0 'wrote out/a.ppm' "$info" --out out a.jpg

expect "pelm_make JPEG" 0 '^a +[0-9]+ +[0-9]+ ' "$make" --out out a.jpg
[ -s out/a.pelm.jpg ] || { echo "FAIL pelm_make wrote no out/a.pelm.jpg"; fails=$((fails + 1)); }
expect "pelm_make JPEG cut short" 1 'failed: cut.jpg is not a JPEG, BMP or PNG file \(error 5: ' "$make" --out out cut.jpg
expect "pelm_make JPEG cut in its scan" 1 'half +failed: decode: error 3 \(corrupt or truncated data\)' "$make" --out out half.jpg
expect "pelm_info JPEG cut short" 1 'cut.jpg: not a JPEG.*\(error 5: ' "$info" cut.jpg
expect "pelm_make random bytes" 1 'not a JPEG, BMP or PNG file' "$make" --out out random.bin
expect "pelm_make GIF" 1 'GIF file \(measured, not decoded\)' "$make" --out out g.gif
expect "pelm_make bad size" 2 'whole number' "$make" --width -3 a.jpg
for f in b.bmp c.png; do
  ext=${f##*.}
  expect "pelm_make $f kept" 0 "kept: a .* has no quantisation tables.*out/${f%.*}.kept.$ext.*--width or --height" \
    "$make" --out out "$f"
  cmp -s "$f" "out/${f%.*}.kept.$ext" || { echo "FAIL $f: the kept copy differs from the source"; fails=$((fails + 1)); }
  [ ! -e "out/${f%.*}.pelm.jpg" ] || { echo "FAIL $f: a .pelm.jpg that holds no JPEG"; fails=$((fails + 1)); }
  expect "pelm_make $f with a size" 0 "^${f%.*} +[0-9]+ +[0-9]+ " "$make" --out out --width 24 "$f"
  file "out/${f%.*}.pelm.jpg" | grep -q JPEG || { echo "FAIL $f: no JPEG when re-encoded"; fails=$((fails + 1)); }
  rm -f "out/${f%.*}.pelm.jpg"
done
echo "$fails failed"
[ "$fails" -eq 0 ]
