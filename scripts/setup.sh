#!/usr/bin/env bash
# Installs what NEMRO needs on Debian 12, builds both plug-ins and installs them for this
# user: VST3 into ~/.vst3, LV2 into ~/.lv2, the standalone programs into ~/.local/bin; then
# installs and starts the local advice service (scripts/service.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NEMRO_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"

# A user's build never fails on a compiler warning and needs no tests. The test command adds
# the tests in this same build folder with the same flags, so nothing is compiled twice, and
# fails on the warnings each compile notes beside its object.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNEMRO_WERROR=OFF -DNEMRO_NOTE_WARNINGS=ON -DNEMRO_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
for plugin in NEMRO NEMRO_Reader; do
    target="${plugin/_/}"
    artefacts="$build/${target}_artefacts/Release"
    rm -rf "$HOME/.vst3/$plugin.vst3" "$HOME/.lv2/$plugin.lv2"
    cp -r "$artefacts/VST3/$plugin.vst3" "$HOME/.vst3/"
    cp -r "$artefacts/LV2/$plugin.lv2" "$HOME/.lv2/"
    cp "$artefacts/Standalone/$plugin" "$HOME/.local/bin/"
done
echo "NEMRO installed: ~/.vst3, ~/.lv2 and ~/.local/bin"

# The local advice service the plug-in asks (~/.local/bin/nemro-service, settings in
# ~/.config/NEMRO/service.conf): installed and started in the background.
"$root/scripts/service.sh" install "$build/service/nemro-service"
