#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine of this
# kind. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates
  lld  # links the sanitizer build's large programs in a third of the time
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libarchive-dev libpng-dev zlib1g-dev libbrotli-dev
  libdeflate-dev  # the PNG codec's fast inflate of whole pictures (zlib reads the rest)
  tree  # a read-only command the chat's auto-mode tests run in the sandbox
  librust-blake3-dev b3sum
  restic  # the snapshot benchmark's peer (bench/backup.sh)
  strace  # the snapshot test that checks the order of its flushes and renames
  libsimdjson-dev  # the usage scan reads its session logs with it
  libxxhash-dev  # and keeps one record per reply, by a hash of its ids
  libtomlplusplus-dev  # Codex's config.toml is read as Codex reads it before it is edited
  libyaml-dev  # Hermes's config.yaml is read as its YAML loader reads it before and after it is edited
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 fonts-noto-cjk
  fonts-noto-color-emoji  # the emoji the pages use as icons, in colour
  zenity  # the save and folder dialogs of exports run it
  xdotool  # the save-dialog test answers the real dialog under Xvfb
  chromium  # the browser tests of web/ drive Debian's own build
  jq  # the metrics report benchmark's side-by-side figure
  nodejs npm python3 python3-yaml
  python3-dotenv  # the .env editor's reader is checked against the reader Python programs use
  # office previews and the document tests: LibreOffice without its GUI, and
  # the modules the office read script uses
  libreoffice-writer-nogui libreoffice-impress-nogui python3-docx python3-pypdf python3-pdfminer
  ffmpeg  # the media tests make small MP4 clips and the reel scripts join them
  libvips-tools  # the image operations benchmark's peer (bench/image_ops.sh)
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  # nodejs/npm/python3 may come from elsewhere on this kind of machine.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
    python3) command -v python3 >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the front end and the test-only clients, pinned by their lock files.
for dir in web tests; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "[setup] npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
