#!/usr/bin/env bash
# Builds the Aitum Multistream stand-in against Debian's libobs-dev into
# build/aitum-standin/aitum-multistream.so (the module's file name is what
# gives it OBS's plugin_config/aitum-multistream folder). Skips the build
# while the module is newer than its source.
#
#   tests/real_obs/aitum_standin/build.sh [output folder]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
out=$(realpath -m "${1:-$here/../../../build/aitum-standin}")
source_file=$here/aitum_standin.cpp
module=$out/aitum-multistream.so

[[ -f /usr/include/obs/obs-frontend-api.h ]] || { echo "aitum-standin: libobs-dev is not installed" >&2; exit 1; }
if [[ -f "$module" && "$module" -nt "$source_file" && "$module" -nt "$0" ]]; then
  echo "$module"
  exit 0
fi
mkdir -p "$out"
# shellcheck disable=SC2046  # pkg-config's words are separate flags
g++ -std=c++17 -O1 -Wall -Wextra -Werror -fPIC -shared -o "$module.tmp" "$source_file" \
  $(pkg-config --cflags --libs libobs) -lobs-frontend-api
mv "$module.tmp" "$module"
echo "$module"
