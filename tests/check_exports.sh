#!/usr/bin/env bash
# Fails unless liblumisign.so ($1) exports exactly the names of lumisign.h and lumisign_api.h:
# the C functions undecorated, the ECC record members, and nothing else.
set -euo pipefail

lib=${1:?usage: check_exports.sh path/to/liblumisign.so}

c_names=(
    CreateBMAT Zeros CopyBMAT DeleteBMAT
    IPL2BMAT BMAT2IPL GetYChannel MergeImage
    Imread1 Imread2 Imwrite1 Imwrite2 Imshow1 Imshow2 Imrelease ImageInfo
    multi findend Round RandSequence
    readwmfile writewmfile
    lumisign_embed_file lumisign_embed_pixels lumisign_detect_file lumisign_detect_pixels
    lumisign_report_free lumisign_strerror lumisign_text_to_message
    lumisign_detect_file_json lumisign_free lumisign_is_image_name
    lumisign_collect_batch lumisign_batch_free lumisign_detect_files_json
    lumisign_embed_files_json lumisign_prepare_batch_process
    lumisign_embed_file_recoverable lumisign_embed_pixels_recoverable
    lumisign_restore_file lumisign_restore_pixels lumisign_batch_summary
    lumisign_batch_summary_schemes lumisign_sign_file lumisign_verify_file
)
cxx_names=(
    "BCHFilter::GetCodewordLengthDec() const"
    "BCHFilter::GetMsgLengthDec() const"
    "BCHFilter::GetPolyOrder() const"
    "BCHFilter::GetErrorCorrectDec() const"
    "BCHFilter::GetErrorCode() const"
    "BCHFilter::operator=(BCHFilter const&)"
    "RSFilter::GetCodewordLengthDec() const"
    "RSFilter::GetMsgLengthDec() const"
    "RSFilter::GetPolyOrder()"
    "RSFilter::GetErrorCorrectDec() const"
    "RSFilter::GetErrorCode() const"
    "RSFilter::GetMsgLength() const"
    "RSFilter::GetCodewordLength() const"
    "RSFilter::GetErrorCorrect() const"
    "RSFilter::operator=(RSFilter const&)"
    "_WMECCCore::operator=(_WMECCCore const&)"
    "_WMECCRec::operator=(_WMECCRec const&)"
)
# Symbols the linker adds on its own.
linker_names=(_init _fini _edata _end __bss_start)

# "name<TAB>demangled" per defined dynamic symbol, version suffixes dropped.
raw=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ -z "$raw" ]; then
    echo "no defined dynamic symbols in $lib" >&2
    exit 1
fi

declare -A expected=()
for n in "${c_names[@]}" "${linker_names[@]}"; do
    expected["$n"]=1
done
for n in "${cxx_names[@]}"; do
    expected["$n"]=1
done

status=0
declare -A present=()
while IFS= read -r mangled; do
    demangled=$(printf '%s\n' "$mangled" | c++filt)
    present["$mangled"]=1
    present["$demangled"]=1
    if [ -z "${expected[$mangled]:-}" ] && [ -z "${expected[$demangled]:-}" ]; then
        echo "unexpected export: $demangled ($mangled)" >&2
        status=1
    fi
done <<<"$raw"

for n in "${c_names[@]}" "${cxx_names[@]}"; do
    if [ -z "${present[$n]:-}" ]; then
        echo "missing export: $n" >&2
        status=1
    fi
done

# The C names must leave undecorated, not as C++ symbols that merely demangle to them.
for n in "${c_names[@]}"; do
    if ! grep -qx -- "$n" <<<"$raw"; then
        echo "not exported undecorated: $n" >&2
        status=1
    fi
done

[ $status -eq 0 ] && echo "exports match lumisign.h"
exit $status
