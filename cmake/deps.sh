#!/usr/bin/env bash
# Builds, for the self-contained executables, the libraries that Debian ships no
# usable static form of, from Debian's own source packages (`apt-get source`, with
# Debian's patches applied), each with only the features quorvix uses, and
# installs them static into PREFIX:
#   windows  cross-built with mingw-w64 (TOOLCHAIN_FILE): everything but zlib
#   linux    libcurl (HTTP(S) only, over Debian's static OpenSSL) and simdjson;
#            the others are Debian's own static archives or header-only
# A library is built again only when its Debian version or its recipe below
# changes: the stamp in PREFIX names both.
#   deps.sh windows WORKDIR PREFIX TOOLCHAIN_FILE
#   deps.sh linux WORKDIR PREFIX
set -euo pipefail
platform="$1"
mkdir -p "$2" "$3"
work="$(cd "$2" && pwd)"
prefix="$(cd "$3" && pwd)"
jobs="$(nproc)"
case "$platform" in
  windows)
    toolchain="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
    host=x86_64-w64-mingw32
    platform_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVIX_WINDOWS_DEPS="$prefix")
    # What of the toolchain file builds libraries (not its comments, nor how tests run).
    platform_key="$(grep -v -e '^#' -e EMULATOR "$toolchain" | sha1sum | cut -c1-12)"
    ;;
  linux)
    platform_args=()
    # The compiler and the static libraries linked into libcurl's users.
    platform_key="$({ gcc --version | head -n1; dpkg-query -W -f='${Version}' libssl-dev zlib1g-dev; } | sha1sum | cut -c1-12)"
    ;;
  *)
    echo "usage: deps.sh windows|linux WORKDIR PREFIX [TOOLCHAIN_FILE]" >&2
    exit 2
    ;;
esac

# apt-get source needs source indexes: the machine's Debian entries (those of its
# release), copied once as deb-src entries.
ensure_deb_src() {
  if apt-cache showsrc --only-source zlib 2>/dev/null | grep -q '^Version:'; then
    return
  fi
  local codename out=/etc/apt/sources.list.d/quorvix-deb-src
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  rm -f "$out.sources" "$out.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # Stanzas of type deb for this release, with their type changed.
    awk -v rel="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && $0 ~ ("\nSuites:[^\n]*" rel) { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$f" >> "$out.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -nE "s/^deb([[:space:]].*[[:space:]]${codename}([-[:space:]].*|$))/deb-src\1/p" "$f" >> "$out.list"
  done
  [[ -s "$out.sources" ]] || rm -f "$out.sources"
  [[ -s "$out.list" ]] || rm -f "$out.list"
  if [[ ! -f "$out.sources" && ! -f "$out.list" ]]; then
    echo "deps: apt has no Debian $codename entry to take sources from; add a deb-src line" >&2
    exit 1
  fi
  apt-get update -qq >&2
}

# The candidate version of source package $1.
source_version() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n1
}

# Unpacks source package $1 at version $2, with Debian's patches; prints its directory.
unpack() {
  local pkg="$1" version="$2" dest="$work/src/$pkg-$2" dl="$work/src/download"
  if [[ ! -f "$dest/.unpacked" ]]; then
    rm -rf "$work/src/$pkg-"* "$dl"
    mkdir -p "$dl"
    (cd "$dl" && apt-get source -qq "$pkg=$version" > /dev/null 2>"$dl.log") || { cat "$dl.log" >&2; return 1; }
    mv "$(find "$dl" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dest"
    rm -rf "$dl" "$dl.log"
    touch "$dest/.unpacked"
  fi
  echo "$dest"
}

cmake_build() { # source_dir build_dir cmake-args...
  local src="$1" bld="$2"
  shift 2
  rm -rf "$bld"
  cmake -S "$src" -B "$bld" -G Ninja "${platform_args[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" > "$bld.log" 2>&1 ||
    { cat "$bld.log" >&2; return 1; }
  cmake --build "$bld" -j "$jobs" >> "$bld.log" 2>&1 && cmake --install "$bld" >> "$bld.log" 2>&1 ||
    { tail -n 60 "$bld.log" >&2; return 1; }
}

# The recipes. Each prints nothing and installs into $prefix.
build_libdeflate() {
  # Debian 12's libdeflate has a plain Makefile, which names the static library for
  # mingw as MSVC would.
  make -C "$1" -j "$jobs" CC="$host-gcc-posix" AR="$host-gcc-ar-posix" libdeflatestatic.lib > "$work/libdeflate.log" 2>&1 ||
    { tail -n 40 "$work/libdeflate.log" >&2; return 1; }
  install -D -m 644 "$1/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m 644 "$1/libdeflate.h" "$prefix/include/libdeflate.h"
  mkdir -p "$prefix/lib/pkgconfig"
  printf 'prefix=%s\nName: libdeflate\nDescription: DEFLATE library\nVersion: %s\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$prefix" "$2" > "$prefix/lib/pkgconfig/libdeflate.pc"
}

build_curl() {
  # HTTP and HTTPS only; proxies from the usual variables. No default CA file or
  # directory: the build machine's would mean nothing where the binary runs, so
  # the caller always names the store (src/commands/settings.cpp).
  local common=(
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MQTT=ON
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DENABLE_THREADED_RESOLVER=ON
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCMAKE_USE_GSSAPI=OFF
  )
  if [[ "$platform" == windows ]]; then
    # TLS through Schannel: certificates come from Windows' store (or the file
    # SSL_CERT_FILE names).
    cmake_build "$1" "$work/build-curl" "${common[@]}" \
      -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DUSE_WIN32_IDN=OFF -DENABLE_UNICODE=ON \
      -DCURL_STATIC_CRT=OFF
  else
    # TLS through Debian's static OpenSSL (libssl-dev); zlib static too.
    cmake_build "$1" "$work/build-curl" "${common[@]}" \
      -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DZLIB_USE_STATIC_LIBS=ON
  fi
}

build_yaml-cpp() {
  cmake_build "$1" "$work/build-yaml-cpp" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
}

build_simdjson() {
  cmake_build "$1" "$work/build-simdjson" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=OFF
}

# Header-only libraries: the headers of the Debian packages the Linux build uses
# (libtomlplusplus-dev, libfmt-dev: the same versions, architecture-independent),
# without their compiled parts.
install_headers() { # include_subdir
  rm -rf "$prefix/include/$1"
  mkdir -p "$prefix/include"
  cp -R "/usr/include/$1" "$prefix/include/$1"
}

# GoogleTest for the unit suites built for Windows, from the sources Debian's
# googletest package installs.
build_googletest() {
  cmake_build /usr/src/googletest "$work/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

ensure_deb_src
# Runs `$3 ARGS...` for library $1 at version $2, unless its stamp names this
# version and this recipe (the functions' text and the platform's key).
step() {
  local name="$1" version="$2" fn="$3" stamp="$prefix/.built-$1" key
  key="$version $({ declare -f "$fn" cmake_build; declare -f "build_$name" || true; } | sha1sum | cut -c1-12)"
  key+=" $platform_key"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$key" ]]; then
    return
  fi
  shift 3
  echo "deps: $name $version for $platform" >&2
  local start=$SECONDS
  "$fn" "$@"
  echo "$key" > "$stamp"
  echo "deps: $name done in $((SECONDS - start)) s" >&2
}
installed_version() { dpkg-query -W -f='${Version}' "$1"; }
from_source() { build_"$1" "$(unpack "$1" "$2")" "$2"; }

if [[ "$platform" == windows ]]; then
  sources=(libdeflate curl yaml-cpp simdjson)
else
  # Debian's -dev packages ship static archives of zlib, libdeflate, yaml-cpp,
  # jemalloc and OpenSSL; toml++ and fmt are used header-only.
  sources=(curl simdjson)
fi
for pkg in "${sources[@]}"; do
  version="$(source_version "$pkg")"
  if [[ -z "$version" ]]; then
    echo "deps: Debian has no source package $pkg" >&2
    exit 1
  fi
  step "$pkg" "$version" from_source "$pkg" "$version"
done
if [[ "$platform" == windows ]]; then
  step tomlplusplus "$(installed_version libtomlplusplus-dev)" install_headers toml++
  step fmt "$(installed_version libfmt-dev)" install_headers fmt
  step googletest "$(installed_version googletest)" build_googletest
fi
