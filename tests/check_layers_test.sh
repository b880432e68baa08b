#!/usr/bin/env bash
# Fails unless scripts/check-layers ($1) refuses each include that points the
# wrong way and lets through each one that does not: a fixture tree of one
# source per case, since the project's own tree holds no wrong include to show it.
set -euo pipefail

check=${1:?usage: check_layers_test.sh path/to/check-layers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# folder, include line, 1 when refused
cases=(
    'app|#include "engine/pipeline.h"|1'
    'cli|#include "image/band_io.h"|1'
    'capi|#include "engine/keyed/key_file.h"|1'
    'python|#include "message/message_bits.h"|1'
    'engine|#include "request/detect_request.h"|1'
    'image|#include "message/message_bits.h"|1'
    'base|#include "image/band_io.h"|1'
    'request|  #  include "app/main_dialog.h"|1'
    'app|#include "request/detect_request.h"|0'
    'cli|#include "base/fault.h"|0'
    'request|#include "engine/keyed/key_file.h"|0'
    'engine|#include "image/band_io.h"|0'
    'image|#include "image/content_kind.h"|0'
    'cli|#include "lumisign_api.h"|0'
)
failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r folder line refused <<<"$entry"
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree/$folder"
    printf '%s\n' "$line" >"$tree/$folder/source.cpp"
    status=0
    out=$("$check" "$tree") || status=$?
    if [ "$refused" = 1 ]; then
        if [ "$status" -ne 1 ] || [[ "$out" != "$folder/source.cpp:1: $folder/ may not include"* ]]; then
            echo "not refused: $folder/ with '$line' (status $status): $out"
            failed=1
        fi
    elif [ "$status" -ne 0 ] || [ -n "$out" ]; then
        echo "refused: $folder/ with '$line' (status $status): $out"
        failed=1
    fi
done
exit $failed
