# The sound corpus of the scanner's and the map's benchmarks, sourced by
# their run scripts: an archive of headerless sounds from recordings that
# ship with Debian (alsa-utils' spoken channel names, sound-icons'
# instruments, sound-theme-freedesktop's effects, speech rendered by
# espeak-ng), cut to 0.1 to 10 s and written by SoX in every encoding,
# width and byte order, mono and stereo, between random bytes, text, zeros,
# compressed data, executables, picture files, tables of counting numbers,
# raw gradients and tile maps; and a FAT image holding
# WAV files among other files. The same bytes every run.
#
#   make_sound_corpus DIR SOUNDS   writes into DIR:
#     archive.bin, truth.txt   the archive; one sound a line, "OFFSET COUNT
#                              ENCODING BITS ORDER CHANNELS NAME"
#     fillers.txt              the archive's other bytes, "OFFSET COUNT KIND"
#     disk.img, wavs.txt       the image; the WAV files stored in it
#     image-truth.txt          the sounds of the WAV files stored in the image
#                              in one piece, as truth.txt
#     image-files.txt          its other files, as fillers.txt
#     ext4.img                 the same files in an ext4 image
#     headers.bin, headers-truth.txt, headers-fillers.txt
#                              sound files of the kinds whose headers state
#                              their layout and rate, among fillers; as
#                              truth.txt with the stated RATE last
#     fill/                    the filler bytes of each kind
#   A DIR that already holds the corpus of this script and SOUNDS is kept.
#   seeded_random KEY BYTES    random bytes from a fixed key

# Random bytes from a fixed key, so that the fillers too are the same every
# run and figures of two builds compare.
seeded_random() {
  openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$1" </dev/zero 2>/dev/null |
    head -c "$2" || true
}

corpus_packages() {
  local need=()
  command -v sox >/dev/null || need+=(sox)
  [[ -d /usr/share/sounds/alsa ]] || need+=(alsa-utils)
  [[ -d /usr/share/sounds/sound-icons ]] || need+=(sound-icons)
  [[ -d /usr/share/sounds/freedesktop ]] || need+=(sound-theme-freedesktop)
  sox -h 2>/dev/null | grep -q ' vorbis' || need+=(libsox-fmt-all)
  command -v espeak-ng >/dev/null || need+=(espeak-ng)
  command -v mcopy >/dev/null || need+=(mtools)
  command -v mke2fs >/dev/null || need+=(e2fsprogs)
  command -v openssl >/dev/null || need+=(openssl)
  if ((${#need[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo=sudo
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
}

make_sound_corpus() {
  local work=$1 sounds=$2
  local stamp
  stamp="$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1) $sounds"
  if [[ -f $work/corpus.stamp && $(cat "$work/corpus.stamp") == "$stamp" ]]; then
    return 0
  fi
  rm -f "$work/corpus.stamp"
  corpus_packages
  mkdir -p "$work"
  RANDOM=20 # the same archive every run
  # SoX's dither too: without -R it is seeded afresh by every invocation.
  local -x SOX_OPTS=-R

  # The recordings, each as mono WAV at three rates, so that any few of one
  # rate can follow each other into a longer sound.
  local rates=(8000 22050 44100)
  local recordings=() f
  for f in /usr/share/sounds/alsa/*.wav; do
    # Noise.wav is a noise test signal: by design nothing like sound.
    [[ $(basename "$f") == Noise.wav ]] || recordings+=("$f")
  done
  for f in /usr/share/sounds/sound-icons/*.wav; do recordings+=("$f"); done
  for f in /usr/share/sounds/freedesktop/stereo/*.oga; do
    [[ $(basename "$f") == audio-test-signal.oga ]] || recordings+=("$f")
  done
  local text="The quick brown fox jumps over the lazy dog, while seven wizards quietly judge the boxing match."
  espeak-ng -w "$work/speech1.wav" "$text" && recordings+=("$work/speech1.wav")
  espeak-ng -v en-us -s 140 -p 70 -w "$work/speech2.wav" "$text" && recordings+=("$work/speech2.wav")
  local n=0 rate
  for f in "${recordings[@]}"; do
    for rate in "${rates[@]}"; do
      sox "$f" -c 1 "$work/rec$n-$rate.wav" rate "$rate" 2>/dev/null
    done
    n=$((n + 1))
  done

  # Bytes that are not sound, of every kind.
  local fill=$work/fill
  mkdir -p "$fill"
  seeded_random fill 20000000 >"$fill/random"
  # (A writer cut short by head ends on SIGPIPE: that is no failure here.)
  cat /usr/share/common-licenses/* /usr/share/perl5/*.pm /usr/include/*.h 2>/dev/null |
    head -c 20000000 >"$fill/text" || true
  tar -cf - -C /usr/share/doc . 2>/dev/null | head -c 30000000 | gzip -1 >"$fill/compressed" || true
  cat /usr/bin/sox /usr/bin/cmake /usr/bin/perl /usr/lib/x86_64-linux-gnu/libc.so.6 \
    /usr/lib/x86_64-linux-gnu/libstdc++.so.6 | head -c 20000000 >"$fill/executable" || true
  cat $(find /usr/share/icons /usr/share/pixmaps -name '*.png' 2>/dev/null | head -n 400) \
    $(find /usr/share -name '*.jpg' 2>/dev/null | head -n 50) | head -c 20000000 >"$fill/picture" || true
  # Made bytes that move smoothly, as the lane test first hears them: tables
  # of counting numbers (offsets growing by a record's size, 16- and 32-bit),
  # raw gray and RGB gradients, and level-like tile maps (small tile numbers
  # in runs, row after row).
  python3 - "$fill" <<'PY'
import random, struct, sys
out = sys.argv[1]
r = random.Random(29)
table = bytearray()
while len(table) < 4_000_000:
    at, width = r.randrange(1 << 20), r.choice(('<I', '<H', '>I'))
    for _ in range(r.randrange(200, 3000)):
        at += r.randrange(1, 600)
        table += struct.pack(width, at % (1 << (8 * struct.calcsize(width))))
open(out + '/table', 'wb').write(table[:4_000_000])
picture = bytearray()
while len(picture) < 4_000_000:
    w, h, rgb = r.randrange(32, 640), r.randrange(16, 200), r.random() < 0.5
    a, b = r.randrange(256), r.randrange(256)
    for y in range(h):
        for x in range(w):
            v = (a + (b - a) * x // w + y // 4) % 256
            picture += bytes((v, (v + 40) % 256, 255 - v)) if rgb else bytes((v,))
open(out + '/gradient', 'wb').write(picture[:4_000_000])
tiles = bytearray()
while len(tiles) < 4_000_000:
    w = r.choice((32, 64, 128, 256))
    row = [r.randrange(8) for _ in range(w)]
    for _ in range(r.randrange(20, 200)):
        for x in range(w):
            if r.random() < 0.1:
                row[x] = r.randrange(8)
        tiles += bytes(row)
open(out + '/tiles', 'wb').write(tiles[:4_000_000])
PY
  local kinds=(random text zeros compressed executable picture table gradient tiles)
  # add_filler OUT [LIST]: a filler at the end of OUT, listed in LIST
  # (fillers.txt unless given).
  add_filler() {
    local out=$1 list=${2:-$work/fillers.txt} kind=${kinds[RANDOM % ${#kinds[@]}]}
    local size=$((1024 + (RANDOM * 32768 + RANDOM) % 262144)) at
    at=$(stat -c %s "$out")
    echo "$at $size $kind" >>"$list"
    if [[ $kind == zeros ]]; then
      head -c "$size" /dev/zero >>"$out"
    else
      local total
      total=$(stat -c %s "$fill/$kind")
      # (Drawn outside the pipeline, whose parts are subshells.)
      local skip=$(((RANDOM * 32768 + RANDOM) % (total - size) + 1))
      tail -c +"$skip" "$fill/$kind" |
        head -c "$size" >>"$out" || true
    fi
  }

  local layouts=(
    "signed 8 le" "signed 16 le" "signed 16 be" "signed 24 le" "signed 24 be" "signed 32 le"
    "signed 32 be" "unsigned 8 le" "unsigned 16 le" "unsigned 16 be" "unsigned 24 le"
    "unsigned 24 be" "unsigned 32 le" "unsigned 32 be" "float 32 le" "float 32 be" "float 64 le"
    "float 64 be" "mu-law 8 le" "a-law 8 le"
  )
  sox_encoding() {
    case $1 in
      signed) echo signed-integer ;; unsigned) echo unsigned-integer ;;
      float) echo floating-point ;; *) echo "$1" ;;
    esac
  }

  # A sound of about $2 seconds at rate $1: recordings of that rate one after
  # another, cut to length.
  pick() {
    local rate=$1 seconds=$2 parts=() total=0 f ms
    ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 + 1 }')
    while ((total < ms)); do
      f=$work/rec$((RANDOM % n))-$rate.wav
      parts+=("$f")
      total=$((total + $(soxi -D "$f" | awk '{printf "%d", $1 * 1000}')))
    done
    sox "${parts[@]}" "$3" trim 0 "$seconds"
  }

  local archive=$work/archive.bin truth=$work/truth.txt
  : >"$archive"
  : >"$truth"
  : >"$work/fillers.txt"
  add_filler "$archive"
  local k layout enc bits order channels r seconds flag
  for ((k = 0; k < sounds; k++)); do
    layout=${layouts[k % ${#layouts[@]}]}
    read -r enc bits order <<<"$layout"
    channels=$((1 + (k / ${#layouts[@]}) % 2))
    rate=${rates[RANDOM % ${#rates[@]}]}
    # 0.1 to 10 s, evenly over the logarithm of the length.
    # (Drawn here: a subshell's RANDOM is seeded afresh, every run otherwise.)
    r=$RANDOM
    seconds=$(awk -v r="$r" 'BEGIN { printf "%.3f", 0.1 * exp(log(100) * r / 32767) }')
    pick "$rate" "$seconds" "$work/a.wav"
    if ((channels == 2)); then
      pick "$rate" "$seconds" "$work/b.wav"
      sox -M "$work/a.wav" "$work/b.wav" "$work/s.wav"
      mv "$work/s.wav" "$work/a.wav"
    fi
    flag=-L
    [[ $order == be ]] && flag=-B
    sox "$work/a.wav" -t raw -e "$(sox_encoding "$enc")" -b "$bits" "$flag" "$work/a.raw"
    echo "$(stat -c %s "$archive") $(stat -c %s "$work/a.raw") $enc $bits $order $channels" \
      "sound$k-${seconds}s" >>"$truth"
    cat "$work/a.raw" >>"$archive"
    add_filler "$archive"
  done
  echo "$n" >"$work/recordings.txt"

  # A FAT image: WAV files of every layout WAV holds, mono and stereo, among
  # programs, text and pictures.
  local image=$work/disk.img files=$work/files i=0
  rm -rf "$files"
  mkdir -p "$files"
  : >"$work/wavs.txt"
  for layout in "unsigned 8" "signed 16" "signed 24" "signed 32" "float 32" "float 64" \
    "mu-law 8" "a-law 8" "signed 16" "unsigned 8" "signed 16"; do
    read -r enc bits <<<"$layout"
    channels=$((1 + i % 2))
    rate=${rates[i % ${#rates[@]}]}
    pick "$rate" "$(awk -v i=$i 'BEGIN { printf "%.2f", 0.5 + i * 0.6 }')" "$work/a.wav"
    ((channels == 2)) && sox "$work/a.wav" -c 2 "$work/s.wav" remix 1 1v0.6 && mv "$work/s.wav" "$work/a.wav"
    sox "$work/a.wav" -e "$(sox_encoding "$enc")" -b "$bits" "$files/snd$i.wav"
    echo "$files/snd$i.wav" >>"$work/wavs.txt"
    i=$((i + 1))
  done
  head -c 300000 "$fill/executable" >"$files/prog.bin"
  head -c 200000 "$fill/text" >"$files/readme.txt"
  head -c 300000 "$fill/picture" >"$files/pics.dat"
  head -c 300000 "$fill/compressed" >"$files/data.gz"
  rm -f "$image"
  truncate -s 64M "$image"
  # A fixed serial number and fixed file times, so that the image too is the
  # same every run.
  mformat -i "$image" -N 20202020 -F ::
  touch -d '2000-01-01 00:00:00' "$files"/*
  for f in "$files"/*; do mcopy -m -i "$image" "$f" ::; done
  python3 - "$image" "$work/image-truth.txt" "$work/image-files.txt" "$files"/* <<'PY'
import struct, sys
image = open(sys.argv[1], 'rb').read()
truth = open(sys.argv[2], 'w')
others = open(sys.argv[3], 'w')
kinds = {'prog.bin': 'executable', 'readme.txt': 'text', 'pics.dat': 'picture',
         'data.gz': 'compressed'}
for path in sys.argv[4:]:
    data = open(path, 'rb').read()
    name = path.rsplit('/', 1)[-1]
    if not name.endswith('.wav'):
        at = image.find(data)
        if at >= 0:
            print(at, len(data), kinds.get(name, 'other'), file=others)
        continue
    at, tag, channels, bits, body = 12, 0, 0, 0, b''
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
        if chunk == b'fmt ':
            tag, channels = struct.unpack_from('<HH', data, at + 8)
            bits = struct.unpack_from('<H', data, at + 22)[0]
            if tag == 0xFFFE and size >= 40:
                tag = struct.unpack_from('<H', data, at + 32)[0]
        elif chunk == b'data':
            body = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    encoding = {3: 'float', 6: 'a-law', 7: 'mu-law'}.get(tag, 'unsigned' if bits == 8 else 'signed')
    where = image.find(body)
    if where >= 0:
        print(where, len(body), encoding, bits, 'le', channels, name, file=truth)
PY
  # The same files in an ext4 image, made without mounting it; a fixed
  # UUID, hash seed and time keep it the same every run, and 4 KiB blocks
  # (groups of 128 MB) keep each file in one piece.
  rm -f "$work/ext4.img"
  E2FSPROGS_FAKE_TIME=946684800 mke2fs -q -t ext4 -b 4096 -U 12345678-1234-1234-1234-123456789abc \
    -E hash_seed=12345678-1234-1234-1234-123456789abc,root_owner=0:0 -d "$files" \
    "$work/ext4.img" 64M

  # Sounds behind headers that state their layout and rate, one file of a
  # kind after another with fillers between (and some with none): WAV, AIFF,
  # AIFF-C, Sun .au, Creative Voice, 8SVX, and a bare header of our own
  # design (a 16-bit format code, the rate as a 16-bit number, the frame
  # count as a 32-bit number, little-endian). The truth is found by the raw
  # samples' bytes inside each file, not by reading its header.
  local headers=$work/headers.bin htruth=$work/headers-truth.txt
  : >"$headers"
  : >"$htruth"
  : >"$work/headers-fillers.txt"
  local hkinds=(
    "wav signed 16 le" "wav unsigned 8 le" "wav float 32 le" "wav mu-law 8 le" "wav a-law 8 le"
    "aiff signed 16 be" "aifc signed 16 be" "au signed 16 be" "au mu-law 8 le"
    "voc unsigned 8 le" "voc signed 16 le" "8svx signed 8 le" "bare signed 16 le"
  )
  local kind hk
  add_filler "$headers" "$work/headers-fillers.txt"
  for ((k = 0; k < 3 * ${#hkinds[@]}; k++)); do
    read -r kind enc bits order <<<"${hkinds[k % ${#hkinds[@]}]}"
    rate=${rates[RANDOM % ${#rates[@]}]}
    channels=1
    [[ $kind == wav || $kind == aiff ]] && channels=$((1 + k / ${#hkinds[@]} % 2))
    r=$RANDOM
    seconds=$(awk -v r="$r" 'BEGIN { printf "%.3f", 0.2 * exp(log(25) * r / 32767) }')
    pick "$rate" "$seconds" "$work/a.wav"
    if ((channels == 2)); then
      pick "$rate" "$seconds" "$work/b.wav"
      sox -M "$work/a.wav" "$work/b.wav" "$work/s.wav"
      mv "$work/s.wav" "$work/a.wav"
    fi
    flag=-L
    [[ $order == be ]] && flag=-B
    sox "$work/a.wav" -t raw -e "$(sox_encoding "$enc")" -b "$bits" "$flag" "$work/a.raw"
    hk=$kind
    if [[ $kind == bare ]]; then
      python3 - "$work/a.raw" "$rate" "$work/h.bin" <<'PY'
import struct, sys
body = open(sys.argv[1], 'rb').read()
open(sys.argv[3], 'wb').write(struct.pack('<HHI', 1, int(sys.argv[2]), len(body) // 2) + body)
PY
    else
      sox "$work/a.wav" -e "$(sox_encoding "$enc")" -b "$bits" -t "$hk" "$work/h.bin"
    fi
    python3 - "$headers" "$work/h.bin" "$work/a.raw" "$htruth" \
      "$enc $bits $order $channels $kind$k $rate" <<'PY'
import sys
archive, file, raw, truth, rest = sys.argv[1:6]
data = open(file, 'rb').read()
body = open(raw, 'rb').read()
at = data.find(body)
with open(archive, 'ab') as out:
    start = out.tell()
    out.write(data)
if at >= 0 and body:
    with open(truth, 'a') as t:
        print(start + at, len(body), rest, file=t)
else:
    print('header corpus: samples of', file, 'not found as written raw', file=sys.stderr)
PY
    # Every fourth file follows the one before with nothing between.
    ((k % 4 == 3)) || add_filler "$headers" "$work/headers-fillers.txt"
  done

  echo "$stamp" >"$work/corpus.stamp"
}
