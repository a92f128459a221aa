#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is
# missing, and only those: packages that they merely recommend are left out
# (--no-install-recommends), so QEMU comes without its graphical front
# ends, audio and extra block drivers.
set -euo pipefail
packages=(cmake make clang lld llvm libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libfmt-dev libncurses-dev libclang-rt-14-dev tmux
          python3 libsodium-dev)
# The boot test on real UEFI firmware (tests/qemu): the x86-64 system
# emulator alone (it runs with -display none), the OVMF firmware and mtools.
packages+=(qemu-system-x86 ovmf mtools)
# The benchmarks: callgrind counts instructions (bench/), locales holds the
# locale that glibc's thousands commas are compared in, libstb-dev has
# stb_sprintf, a peer of the format engines (bench/format_bench.cpp).
packages+=(valgrind locales libstb-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
