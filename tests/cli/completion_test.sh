#!/usr/bin/env bash
# The bash completion of lumisign-cli offers its commands, the options of the
# command being typed, and folders after --out-dir.
set -u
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
mkdir "$work/folder"
touch "$work/a.bmp" "$work/b.txt"
cd "$work" || exit 1

expect 'detect ' lumisign-cli det
expect '--jobs ' lumisign-cli detect --jo
expect '--out-dir ' lumisign-cli embed --ou
expect '' lumisign-cli detect --ou
expect '--recursive ' lumisign-cli embed --rec
expect 'folder ' lumisign-cli embed --out-dir ''
expect 'a.bmp folder ' lumisign-cli detect ''
exit $failed
