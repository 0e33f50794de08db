#!/usr/bin/env bash
# Configures and builds one build folder (everything in it unless told).
#   KAVIO_BUILD_DIR   the folder, build/ unless given
#   BUILD_TYPE        its build type (Release when the folder is new)
#   KAVIO_CMAKE_ARGS  further settings, for example "-DKAVIO_SANITIZE=ON" or
#                     "-DKAVIO_CXX_TESTS=OFF"
#   KAVIO_JOBS        parallel jobs (every core unless given)
#   KAVIO_BUILD_TARGETS  the targets to build, for example "kavio-mini"
#                     (everything unless given)
# A folder that exists is configured again only when BUILD_TYPE or
# KAVIO_CMAKE_ARGS is given.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of it hits the same cache.
export CCACHE_BASEDIR="$PWD"
# The precompiled header needs these for ccache to hit.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
dir="${KAVIO_BUILD_DIR:-build}"
read -r -a settings <<<"${KAVIO_CMAKE_ARGS:-}"
if [ ! -f "$dir/build.ninja" ] || [ -n "${BUILD_TYPE:-}" ]; then
  settings+=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}")
fi
if ((${#settings[@]})); then
  cmake -S . -B "$dir" -G Ninja "${settings[@]}"
fi
read -r -a targets <<<"${KAVIO_BUILD_TARGETS:-}"
cmake --build "$dir" -j "${KAVIO_JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
