#!/usr/bin/env bash
# Makes a Linux release installer: a self-extracting shell script whose payload is the program
# folder (TessavoxPro and TessavoxUpdater). It takes the installer switches the updater passes
# (/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /CLOSEAPPLICATIONS /LOG=<file>) and
# /DIR=<program folder>, installs into that folder and exits 0 on success.
#
#   scripts/package.sh [--build DIR] [--from FOLDER] [--version X.Y.Z] [--output FILE]
#
# --build  the build folder to take TessavoxPro and TessavoxUpdater from (default: build)
# --from   use this folder as the whole payload instead (what goes into the program folder)
# The output is named TessavoxPro-Setup-<version>.exe by default: the signed manifest only
# admits installer names ending in ".exe". Prints file name, size and SHA-256 for the manifest.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build="$top/build"
from=""
version=""
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --from) from="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$version" ]; then
  version="$(sed -n 's/^project(TessavoxPro VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
fi
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-(alpha|beta|rc)\.[0-9]+)?$ ]]; then
  echo "package.sh: not a release version: $version" >&2
  exit 2
fi
[ -n "$output" ] || output="$build/TessavoxPro-Setup-$version.exe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
payload="$work/payload"
mkdir -p "$payload"

if [ -n "$from" ]; then
  [ -d "$from" ] || { echo "package.sh: no such folder: $from" >&2; exit 2; }
  cp -a "$from/." "$payload/"
else
  program="$(find "$build/app" -type f -name TessavoxPro -perm -u+x 2>/dev/null | head -n 1)"
  updater="$build/updater/TessavoxUpdater"
  if [ -z "$program" ] || [ ! -x "$updater" ]; then
    echo "package.sh: build TessavoxPro and TessavoxUpdater in $build first" >&2
    exit 2
  fi
  install -m 0755 "$program" "$payload/TessavoxPro"
  install -m 0755 "$updater" "$payload/TessavoxUpdater"
fi

cat > "$work/installer" <<'STUB'
#!/bin/sh
main() {
  # Tessavox Pro installer: the program folder follows as a gzip-compressed tar archive.
  # Switches: /DIR=<program folder> (default: ~/.local/opt/Tessavox Pro), /LOG=<log file>; the
  # silent-mode switches are accepted (the installer never asks anything). Exit 0 on success.
  # Everything runs from this function, called on the last line, so a script cut short
  # anywhere fails as a whole instead of running half of it.
  set -u
  dir=""
  log=""
  for arg in "$@"; do
    case "$arg" in
      /DIR=*) dir="${arg#/DIR=}" ;;
      /LOG=*) log="${arg#/LOG=}" ;;
      /VERYSILENT|/SILENT|/SUPPRESSMSGBOXES|/NORESTART|/NOCANCEL|/CLOSEAPPLICATIONS|/SP-) ;;
      *) echo "Unbekannter Schalter: $arg" >&2; exit 2 ;;
    esac
  done
  [ -n "$dir" ] || dir="$HOME/.local/opt/Tessavox Pro"

  say() {
    if [ -n "$log" ]; then
      printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >> "$log" 2>/dev/null || true
    fi
    printf '%s\n' "$*" >&2
  }

  say "Installiere Tessavox Pro @VERSION@ nach $dir"
  line=$(awk '/^__TVX_PAYLOAD_FOLLOWS__$/ { print NR + 1; exit }' "$0")
  if [ -z "$line" ]; then
    say "Installer beschädigt: kein Inhalt."
    exit 1
  fi
  # Test the whole archive before a single file is written, so a damaged download changes nothing.
  if ! tail -n +"$line" "$0" | gzip -t 2>/dev/null; then
    say "Installer beschädigt: Archiv ungültig."
    exit 1
  fi
  if ! mkdir -p "$dir"; then
    say "Programmordner kann nicht angelegt werden."
    exit 1
  fi
  # tar replaces each file by a new one (unlink, then create), so a running copy keeps its old file.
  if ! tail -n +"$line" "$0" | tar -xzf - -C "$dir" --no-same-owner --no-overwrite-dir; then
    say "Entpacken fehlgeschlagen."
    exit 1
  fi
  say "Installation abgeschlossen."
  return 0
}
main "$@"
exit $?
__TVX_PAYLOAD_FOLLOWS__
STUB

sed -i "s/@VERSION@/$version/" "$work/installer"
tar -czf "$work/payload.tar.gz" -C "$payload" --owner=0 --group=0 .
mkdir -p "$(dirname "$output")"
cat "$work/installer" "$work/payload.tar.gz" > "$output.tmp"
chmod 0755 "$output.tmp"
mv -f "$output.tmp" "$output"

echo "file:   $(basename "$output")"
echo "size:   $(stat -c %s "$output")"
echo "sha256: $(sha256sum "$output" | cut -d' ' -f1)"
