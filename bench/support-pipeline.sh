#!/usr/bin/env bash
# The straightforward shell pipeline a support engineer would write for the same job: the same
# commands and selections, iconv for the strict UTF-8 check of raw logs, a folder, `zip -r`, and
# `curl -F`. It is the yardstick for
# bench/compare-whole-run, not part of the product.
#   bench/support-pipeline.sh OUTPUT_FOLDER ENDPOINT CA_FILE TOKEN_FILE
set -uo pipefail
out_root=$1 endpoint=$2 ca_file=$3 token_file=$4

name="quorvel-diagnostics-$(date -u +%Y-%m-%dT%H-%M-%SZ)"
out="$out_root/$name"
mkdir -p "$out/raw"
logs="$HOME/Library/Logs/Universal Audio"
reports="$HOME/Library/Logs/DiagnosticReports"

{ sw_vers -productVersion; sysctl -n machdep.cpu.brand_string; sysctl -n hw.memsize; } \
  >"$out/system.txt" 2>/dev/null

# A raw log goes in whole when it is valid UTF-8 (iconv checks it), and empty otherwise.
copy_checked() {
  if iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; then cp "$1" "$2"; else : >"$2/$(basename "$1")"; fi
}

ls "$logs" | grep -E '^LUNA_.*\.txt$' | sort | tail -n 5 | while read -r f; do
  copy_checked "$logs/$f" "$out/raw/"
  echo "=== $f ==="
  LC_ALL=C grep -F -e @ERROR -e @warn -e @WARN "$logs/$f" | head -n 200
done >"$out/luna-errors.txt"
ls "$logs" | grep -E '^UAPW_.*\.txt$' | sort | tail -n 10 | while read -r f; do
  copy_checked "$logs/$f" "$out/raw/"
done

auval -v aufx Kzmq Vtrh >"$out/auval-output.txt" 2>/dev/null

find "$reports" -maxdepth 1 -type f \( -name '*.ips' -o -name '*.crash' \) -mtime -30 -print0 |
  xargs -0 -r grep -il -F -e audio -e quorvel -e luna | while read -r f; do
    echo "=== $(basename "$f") ==="
    head -n 50 "$f"
    echo "---"
  done >"$out/au-crashes.txt"

system_profiler SPAudioDataType >"$out/system-audio.txt" 2>/dev/null

command log show --last 1h --predicate \
  'subsystem CONTAINS "audiounit" OR subsystem CONTAINS "coreaudio" OR process == "LUNA"' \
  --info 2>/dev/null | grep -P '(error|Error|(?<![dD]e)fault)' | head -n 500 >"$out/au-system-log.txt"

for folder in /Library/Audio/Plug-Ins/Components "$HOME/Library/Audio/Plug-Ins/Components" \
  /Library/Audio/Plug-Ins/VST3 "$HOME/Library/Audio/Plug-Ins/VST3"; do
  ls -a "$folder" 2>/dev/null | sed "s|^|  $folder/|"
done >"$out/plugin-list.txt"

(cd "$out_root" && zip -r -q "$name.zip" "$name") && rm -rf "$out"
curl -sS --cacert "$ca_file" -H "X-Quorvel-Ingest-Token: $(cat "$token_file")" \
  -F "file=@$out_root/$name.zip" "$endpoint"
echo
