#!/usr/bin/env bash
# The bash completion of lumisign-cli offers its commands, the options of the
# command being typed, images (by extension, any case) and folders for image
# arguments, folders after --out-dir and any file after the file options.
set -u
export LC_ALL=C
source "$1"
failed=0

complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _lumisign_cli
    [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}"
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "completing '$*': got '$got', want '$want'"
        failed=1
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" "$work/pics.png"
touch "$work/a.bmp" "$work/b.txt" "$work/C.PNG" "$work/d.Tif" "$work/e.tiff" "$work/F.TIFF" \
    "$work/g.jpg" "$work/h.bmp.txt" "$work/with space.png" "$work/folder/i.png" "$work/folder/j.key"
cd "$work" || exit 1
images='C.PNG F.TIFF a.bmp d.Tif e.tiff folder pics.png with space.png '
every='C.PNG F.TIFF a.bmp b.txt d.Tif e.tiff folder g.jpg h.bmp.txt pics.png with space.png '

expect 'detect ' lumisign-cli det
expect '--jobs ' lumisign-cli detect --jo
expect '--out-dir ' lumisign-cli embed --ou
expect '' lumisign-cli detect --ou
expect '--overlay ' lumisign-cli detect --ov
expect '--report ' lumisign-cli detect --rep
expect '' lumisign-cli embed --ov
expect 'folder pics.png ' lumisign-cli detect folder --report ''
expect '--recover --recursive ' lumisign-cli embed --rec
expect '--recursive ' lumisign-cli detect --rec
expect '--restore ' lumisign-cli detect --res
expect '' lumisign-cli embed --res
expect 'folder pics.png ' lumisign-cli embed --out-dir ''
expect "$images" lumisign-cli detect ''
expect "$images" lumisign-cli detect --recursive ''
expect "$images" lumisign-cli embed ''
expect "$images" lumisign-cli embed a.bmp ''
expect "$images" lumisign-cli embed --out-dir folder ''
expect 'folder/i.png ' lumisign-cli detect folder/
expect 'C.PNG ' lumisign-cli detect C
for option in --message-file --key --map --restore --overlay; do
    expect "$every" lumisign-cli detect a.bmp "$option" ''
done
expect 'folder/i.png folder/j.key ' lumisign-cli embed a.bmp b.bmp --key folder/
expect "$every" lumisign-cli keygen ''
expect '--help --name --no-passphrase --passphrase-file --signing ' lumisign-cli keygen --
expect '--no-passphrase ' lumisign-cli keygen --signing k.key --no
for option in --signing --passphrase-file; do
    expect "$every" lumisign-cli keygen "$option" ''
done
expect '' lumisign-cli keygen --signing k.key --name ''
expect '' lumisign-cli detect --si
expect '--sign ' lumisign-cli embed --si
expect '--verify ' lumisign-cli detect --veri
expect '--trusted ' lumisign-cli detect --tr
expect "$every" lumisign-cli embed a.bmp b.bmp --sign ''
expect "$every" lumisign-cli detect a.bmp --verify ''
expect 'folder pics.png ' lumisign-cli detect a.bmp --trusted ''
exit $failed
