#!/usr/bin/env bash
# Installs every Debian package kivVorel needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # Qt 6.4
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev libgl-dev
  # Qt's own texts (context menus, shortcut names) in the program's languages
  qt6-translations-l10n
  # libraries
  libcurl4-openssl-dev libssl-dev libgcrypt20-dev libsqlite3-dev libudev-dev libzip-dev zlib1g-dev
  libfontconfig-dev
  # the install check: Debian's dependency finder (dpkg-shlibdeps)
  dpkg-dev
  # tests and benchmarks; clang with its libFuzzer runtime for the fuzz targets
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth clang libclang-rt-14-dev
  # end-to-end tests: pointer and key input through the X server (XTest); a
  # stacking window manager for the journey that checks which window is in front
  libx11-dev libxtst-dev openbox
  # the test of ./dev.sh run finds the processes the script started
  procps
  # fonts installed into the program's resources
  fonts-open-sans fonts-noto-cjk fonts-dejavu-core
)

# One query for all of them (a package dpkg does not know is simply not listed).
declare -A installed=()
while read -r name _ ok state; do
  [[ $ok == ok && $state == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The icon set the custom controls draw from, at exactly the version the
# program embeds. It lands in third_party/ (not under version control); the
# build turns its SVG files into the embedded icon document.
icons_version=6.5.2
icons_prefix="$(cd "$(dirname "$0")/.." && pwd)/third_party/icons"
icons_package="$icons_prefix/node_modules/@fortawesome/fontawesome-free"
if ! grep -qs "\"version\": \"$icons_version\"" "$icons_package/package.json"; then
  if ! command -v npm >/dev/null; then
    # A machine without Node.js takes Debian's npm (and the nodejs it needs).
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
  fi
  echo "Installing the icon set @fortawesome/fontawesome-free@$icons_version"
  mkdir -p "$icons_prefix"
  npm install --prefix "$icons_prefix" --no-save --no-package-lock --no-audit --no-fund --ignore-scripts \
    --loglevel=error "@fortawesome/fontawesome-free@$icons_version"
fi
