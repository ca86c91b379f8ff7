#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run.
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  # Qt's own texts (file dialogs, standard buttons) in the suite's languages
  qt6-translations-l10n
  zlib1g-dev libssl-dev libpcre2-dev gettext
  libisal-dev libacl1-dev libmtp-dev libcurl4-openssl-dev libpam0g-dev libxcb1-dev libxcb-res0-dev xvfb
  libgtest-dev libgmock-dev libbenchmark-dev
  gzip zip unzip p7zip-full libarchive-tools openssl python3 python3-aiosmtpd xdg-utils libglib2.0-bin shared-mime-info
  # the zone database: scheduled times follow the local clock across daylight saving
  tzdata
  # xauth: the display tests write the cookies of a forwarded display with it
  xauth
  # the X library: the window-list tests make their windows with it
  libx11-dev
  # a Wayland compositor without a screen and the toolkit's Wayland platform:
  # the programs run on Wayland where a session has it, and the display tests
  # end a compositor under them
  weston qt6-wayland
  # desktop-file-validate: the install test checks the launchers with it
  desktop-file-utils
  # clang with libFuzzer and the sanitizer runtimes: the fuzz targets and the sanitizer build
  clang libclang-rt-14-dev libfuzzer-14-dev
  # real exFAT and FAT32 stick images mounted through FUSE (as root): case twins, times, other writers
  exfat-fuse exfatprogs fusefat dosfstools
  # libfuse3: the tests' own FUSE file system (a medium without links, slow, failing or pulled)
  libfuse3-dev fuse3
  # mkfs.ext4: the power-cut test and the restore figures use an ext4 image with a journal
  e2fsprogs
  # strace: the restore tests kill lvbench at each system call of its commit (fault injection)
  strace
  # sshfs and OpenSSH's sftp-server: link times on a share that caches attributes
  # (served over a socket pair, no daemon, no network)
  sshfs openssh-sftp-server
  # rsync, pigz: only for the manual comparisons in bench/README.md, no test needs them
  rsync pigz
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
