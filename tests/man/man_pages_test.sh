#!/usr/bin/env bash
# The man pages made with help2man: each is there, names its own program in
# its title, NAME, SYNOPSIS and footer, and holds what the program's --help
# says. One failure is enough to say which page.
#   man_pages_test.sh MAN_DIR VERSION PROGRAM[=COMMAND]...
# COMMAND (a program that prints the page's source text for --help) is
# compared with the rendered OPTIONS; without it only the names are checked.
set -euo pipefail

dir=$1
version=$2
shift 2

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for entry in "$@"; do
    program=${entry%%=*}
    page=$dir/$program.1
    [ -s "$page" ] || fail "no man page $page"
    upper=$(printf '%s' "$program" | tr '[:lower:]' '[:upper:]')
    head=$(grep -m1 '^\.TH ' "$page") || fail "$page has no .TH line"
    [[ $head == ".TH $upper \"1\" "* ]] || fail "$page's title is not $upper(1): $head"
    text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=400n "$page" 2>&1) ||
        fail "groff cannot render $page: $text"
    name=$(printf '%s\n' "$text" | sed -n '/^NAME$/{n;p;q}' | sed 's/^ *//')
    [[ $name == "$program - "?* ]] || fail "$page's NAME is not $program's: '$name'"
    synopsis=$(printf '%s\n' "$text" | sed -n '/^SYNOPSIS$/{n;p;q}' | sed 's/^ *//')
    [[ $synopsis == "$program" || $synopsis == "$program "* ]] ||
        fail "$page's SYNOPSIS does not start with $program: '$synopsis'"
    footer=$(printf '%s\n' "$text" | grep -v '^ *$' | tail -n 1)
    [[ $footer == "$program $version "* ]] ||
        fail "$page's footer does not name $program $version: '$footer'"
    if [[ $entry == *=* ]]; then
        # Every option --help lists is in the page.
        help=$(${entry#*=} --help) || fail "${entry#*=} --help"
        options=$(printf '%s\n' "$help" | grep -oE '^  +--[a-z-]+' | sed 's/^ *//' | sort -u)
        [ -n "$options" ] || fail "${entry#*=} --help lists no options"
        for option in $options; do
            printf '%s\n' "$text" | grep -qE "^ +$option( |$)" ||
                fail "$page does not describe $option"
        done
    fi
done
