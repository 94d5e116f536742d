#!/bin/sh
# Both built LV2 bundles as lilv reads them, the way a host lists them: each URI is found, the
# author's homepage is a web address and the email a mail address (an empty value would name
# a file of the bundle), and every preset has a name.
# Usage: lv2_bundles.sh LV2LS LV2INFO NEMRO_LV2_FOLDER READER_LV2_FOLDER
set -eu
lv2ls=$1
lv2info=$2
LV2_PATH="$3:$4"
export LV2_PATH
status=0
for uri in https://nemro.audio/plugins/nemro https://nemro.audio/plugins/nemro-reader; do
    if ! "$lv2ls" | grep -qx "$uri"; then
        echo "$uri: not listed"; status=1; continue
    fi
    info="$("$lv2info" "$uri")"
    echo "$info" | grep -q '^[[:space:]]*Author Homepage:[[:space:]]*https://nemro\.audio$' \
        || { echo "$uri: author homepage is not https://nemro.audio"; status=1; }
    echo "$info" | grep -q '^[[:space:]]*Author Email:[[:space:]]*mailto:[^@[:space:]]*@nemro\.audio$' \
        || { echo "$uri: author email is not a mailto: address at nemro.audio"; status=1; }
    # lv2info prints one indented line per preset under "Presets:", then an empty line.
    presets="$(echo "$info" | awk '/Presets:/ { inside = 1; next } inside && /^$/ { inside = 0 } inside')"
    [ -n "$presets" ] || { echo "$uri: no preset listed"; status=1; }
    if echo "$presets" | grep -q '^[[:space:]]*$'; then
        echo "$uri: a preset without a name"; status=1
    fi
done
exit "$status"
