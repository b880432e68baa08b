#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a small program against it
# twice: with the flags of the pkg-config file, and as a CMake project through
# find_package(lumisign). Both programs must run and read their message back.
#   install_test.sh BUILD_DIR C_COMPILER VERSION [EXTRA_C_FLAGS]
set -euo pipefail

build=$1
cc=$2
version=$3
extra_flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# cmake --install rewrites the build's install manifest; whatever a real
# installation left there is put back afterwards.
manifest=$build/install_manifest.txt
tmp=$(cd "$(mktemp -d)" && pwd -P)
restore() {
    if [ -f "$tmp/manifest.saved" ]; then
        mv -f "$tmp/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$tmp"
}
trap restore EXIT
[ -f "$manifest" ] && cp -p "$manifest" "$tmp/manifest.saved"

prefix=$tmp/prefix
unset DESTDIR
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "cmake --install"; }

# Every installed file, the programs, man page and Python module included,
# lands under the prefix.
[ -s "$manifest" ] || fail "no install manifest"
while IFS= read -r file; do
    case $file in
    "$prefix"/*) [ -e "$file" ] || fail "listed but not installed: $file" ;;
    *) fail "installed outside the prefix: $file" ;;
    esac
done <"$manifest"

# The man pages of the programs installed beside them.
for program in lumisign-cli lumisign lumisign-dask; do
    [ ! -e "$prefix/bin/$program" ] || [ -s "$prefix/share/man/man1/$program.1" ] ||
        fail "$program is installed without its man page"
done

# The library directory is wherever the pkg-config file was installed.
pc=$(find "$prefix" -path '*/pkgconfig/lumisign.pc')
[ -n "$pc" ] || fail "no lumisign.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$libdir/pkgconfig
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

# (a) pkg-config: its paths must be this prefix's, whatever the build was
# configured with.
[ "$(pkg-config --modversion lumisign)" = "$version" ] ||
    fail "pkg-config version $(pkg-config --modversion lumisign), built $version"
for variable in prefix libdir includedir; do
    value=$(pkg-config --variable="$variable" lumisign)
    case $value in
    "$prefix" | "$prefix"/*) ;;
    *) fail "pkg-config $variable is $value, outside $prefix" ;;
    esac
done
[ "$(pkg-config --variable=libdir lumisign)" = "$libdir" ] ||
    fail "pkg-config libdir $(pkg-config --variable=libdir lumisign), installed in $libdir"
flags=$(pkg-config --cflags --libs lumisign) || fail "pkg-config --cflags --libs lumisign"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $extra_flags "$here/consumer.c" -o "$tmp/consumer-pc" \
    $flags || fail "compiling with: $flags"
# The program must take the library from the prefix.
loaded=$(ldd "$tmp/consumer-pc")
[[ $loaded == *"liblumisign.so.1 => $libdir/"* ]] ||
    fail "consumer-pc does not load liblumisign from $libdir: $loaded"
"$tmp/consumer-pc" || fail "consumer built with pkg-config exited with $?"

# (a') with the pkg-config file's run path, the program runs from this prefix
# without LD_LIBRARY_PATH.
rpath=$(pkg-config --variable=rpath_flags lumisign)
[ "$rpath" = "-Wl,-rpath,$libdir" ] || fail "pkg-config rpath_flags is '$rpath'"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $extra_flags "$here/consumer.c" \
    -o "$tmp/consumer-rpath" $flags $rpath || fail "compiling with: $flags $rpath"
loaded=$(env -u LD_LIBRARY_PATH ldd "$tmp/consumer-rpath")
[[ $loaded == *"liblumisign.so.1 => $libdir/"* ]] ||
    fail "consumer-rpath does not find liblumisign in $libdir by itself: $loaded"
env -u LD_LIBRARY_PATH "$tmp/consumer-rpath" ||
    fail "consumer built with the run path exited with $? without LD_LIBRARY_PATH"
# Libs itself adds no run path: a system prefix needs none.
[[ $(pkg-config --libs lumisign) != *rpath* ]] || fail "Libs holds a run path"

# (b) the CMake package.
cmake -S "$here/consumer" -B "$tmp/cmake-build" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DLUMISIGN_EXPECTED_PREFIX="$prefix" -DLUMISIGN_EXPECTED_VERSION="$version" \
    -DCONSUMER_SOURCE="$here/consumer.c" >"$tmp/cmake.log" 2>&1 ||
    { cat "$tmp/cmake.log" >&2; fail "configuring the find_package consumer"; }
cmake --build "$tmp/cmake-build" >"$tmp/cmake-build.log" 2>&1 ||
    { cat "$tmp/cmake-build.log" >&2; fail "building the find_package consumer"; }
"$tmp/cmake-build/consumer" || fail "consumer built with find_package exited with $?"

# (c) the installed program finds the modules it loads on demand: a PPM is a
# format that only OpenCV's codecs read.
cli=$prefix/bin/lumisign-cli
[ -x "$cli" ] || fail "no lumisign-cli under $prefix/bin"
{ printf 'P6\n64 48\n255\n'; head -c $((64 * 48 * 3)) /dev/urandom; } >"$tmp/in.ppm"
"$cli" embed "$tmp/in.ppm" "$tmp/out.png" --text installed >"$tmp/cli.log" 2>&1 ||
    { cat "$tmp/cli.log" >&2; fail "the installed lumisign-cli cannot embed a PPM"; }
[[ $("$cli" detect "$tmp/out.png" 2>&1) == *installed* ]] ||
    fail "the installed lumisign-cli does not read its message back"
