#!/usr/bin/env bash
# The Linux tarball named by QUORVIX_TARBALL (`./dev test` builds it with the
# package and runs this test with it; skipped without one): its binary needs no
# library but glibc's, and it runs where nothing else of quorvix's is installed.
# In a fresh root of each Debian release below (minbase, git, ca-certificates:
# no libcurl, no OpenSSL library, no yaml-cpp...), it scans a repository and
# pushes it over HTTPS to the test service on the host (the root shares the
# host's network), trusting the test's CA
#   (a) through SSL_CERT_FILE,
#   (b) from the system bundle where Debian keeps it, with no variable set,
#   (c) from the bundle only where Fedora and RHEL keep it,
# and (d) refuses the service, sending nothing, when the CA is in no store; the
# Debian package named by QUORVIX_DEB, when given, installs there.
# Roots are kept as tars in QUORVIX_ROOTS (made once; see debian_root.sh).
#   linux_roots_test.sh SOURCE_DIR [SUITE...]     (default: bookworm trixie)
#   linux_roots_test.sh --prepare ROOTS [SUITE...]  only make the roots' tars
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/check_tree.sh"
source "$here/debian_root.sh"
default_suites=(bookworm trixie)

if [[ "${1:-}" == --prepare ]]; then
  roots="$2"
  shift 2
  suites=("${@:-${default_suites[@]}}")
  pids=()
  for suite in "${suites[@]}"; do
    debian_root_tar "$suite" "$roots/$suite.tar" &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  exit "$status"
fi

src="$1"
shift
suites=("${@:-${default_suites[@]}}")
tarball="${QUORVIX_TARBALL:-}"
roots="${QUORVIX_ROOTS:-}"
if [[ -z "$tarball" || -z "$roots" ]]; then
  echo "no tarball or roots directory given (QUORVIX_TARBALL, QUORVIX_ROOTS); ./dev test runs this test" >&2
  exit 77
fi
[[ -f "$tarball" ]] || fail "no tarball at $tarball"
[[ $(id -u) -eq 0 ]] || fail "making and entering roots needs root"
for tool in debootstrap unshare chroot readelf openssl python3; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (./dev installs it)"
done

scratch="$(mktemp -d "$roots/run.XXXXXX")"
service_pid=
cleanup() {
  local status=$?
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# The tarball: one directory with bin/quorvix, the manual page, the completion
# files, README.md and LICENSE.
tar -C "$scratch" -xzf "$tarball"
top="$scratch/$(basename "$tarball" .tar.gz)"
[[ -d "$top" ]] || fail "the tarball does not unpack into $(basename "$top")"
check_tree "$top" site-functions
for f in README.md LICENSE; do
  cmp -s "$src/$f" "$top/$f" || fail "$f in the tarball differs from the source's"
done
bin="$top/bin/quorvix"

# Nothing but glibc: its libraries by their sonames, no search path of our own.
dynamic="$(readelf -d "$bin")"
needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<< "$dynamic")"
[[ -n "$needed" ]] || fail "readelf names no library: $dynamic"
while read -r lib; do
  [[ "$lib" =~ ^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2)$ ]] ||
    fail "the binary needs $lib"
done <<< "$needed"
! grep -qE '\((RPATH|RUNPATH)\)' <<< "$dynamic" || fail "the binary carries a library search path"
# glibc 2.34 (RHEL 9; Ubuntu 22.04 has 2.35) is the oldest it runs on.
newest="$(readelf --dyn-syms -W "$bin" | grep -oE '@GLIBC_[0-9.]+' | cut -c8- | sort -V | tail -n1)"
[[ "$(printf '%s\n' "$newest" 2.34 | sort -V | tail -n1)" == 2.34 ]] || fail "the binary needs glibc $newest"
echo "needs only: $(tr '\n' ' ' <<< "$needed")(glibc $newest)"

# A test CA, and the service's certificate from it (for localhost and 127.0.0.1).
pki="$scratch/pki"
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" \
  -days 2 -subj "/CN=quorvix test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign > "$pki/log" 2>&1 || { cat "$pki/log" >&2; fail "openssl (CA)"; }
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/key.pem" -out "$pki/req.pem" \
  -subj "/CN=localhost" > "$pki/log" 2>&1 || { cat "$pki/log" >&2; fail "openssl (request)"; }
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$pki/ext"
openssl x509 -req -in "$pki/req.pem" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext" -out "$pki/cert.pem" > "$pki/log" 2>&1 || { cat "$pki/log" >&2; fail "openssl (certificate)"; }

log="$scratch/requests.log"
: > "$log"
python3 "$src/tests/service/fake_service.py" --tls "$pki/cert.pem" "$pki/key.pem" --log "$log" \
  > "$scratch/service.out" 2> "$scratch/service.err" &
service_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/service.out" ]] && break
  sleep 0.1
done
port="$(sed -nE '1s/.*"port": *([0-9]+).*/\1/p' "$scratch/service.out")"
[[ -n "$port" ]] || { cat "$scratch/service.err" >&2; fail "the test service did not start"; }
endpoint="https://127.0.0.1:$port"

pushes() { grep -c '"/api/cli/commits/push"' "$log" || true; }
requests() { wc -l < "$log"; }

for suite in "${suites[@]}"; do
  start=$SECONDS
  debian_root_tar "$suite" "$roots/$suite.tar" || fail "cannot bootstrap Debian $suite"
  root="$scratch/$suite"
  debian_root_unpack "$roots/$suite.tar" "$root"
  for lib in libcurl.so.4 libyaml-cpp.so libsimdjson.so libjemalloc.so; do
    [[ -z "$(find "$root/usr/lib" -name "$lib*" -print -quit)" ]] || fail "Debian $suite's root has $lib"
  done
  mkdir -p "$root/opt/quorvix"
  cp -R "$top/." "$root/opt/quorvix/"
  cp "$pki/ca.pem" "$root/ca.pem"
  in_root() { debian_root_run "$root" "$@"; }
  in_root /bin/sh -ec 'git init -q -b main /repo && cd /repo && echo one > a.txt && git add a.txt &&
    git -c user.name=A -c user.email=a@example.com commit -q -m one --date=2024-01-01T00:00:00Z &&
    echo two >> a.txt && git -c user.name=B -c user.email=b@example.com commit -q -am two' ||
    fail "$suite: git in the root"

  out="$(in_root /bin/sh -c 'cd /repo && /opt/quorvix/bin/quorvix scan' 2>&1)" || fail "$suite: scan: $out"
  [[ "$out" == *"Total Commits: 2"* && "$out" == *"Total Authors: 2"* ]] || fail "$suite: scan printed: $out"

  # push -f sends every commit, so each accepted run is one more push request.
  push() { # VAR=VALUE...
    in_root /usr/bin/env QUORVIX_API_ENDPOINT="$endpoint" QUORVIX_AUTH_TOKEN=token QUORVIX_RETRY_DELAY_MS=0 \
      "$@" /bin/sh -c 'cd /repo && exec /opt/quorvix/bin/quorvix push -f' 2>&1
  }
  expect_push() { # case VAR=VALUE...
    local what="$1" before
    shift
    before="$(pushes)"
    out="$(push "$@")" || fail "$suite ($what): push failed: $out"
    (($(pushes) > before)) || fail "$suite ($what): nothing reached the service: $out"
  }
  debian_bundle="$root/etc/ssl/certs/ca-certificates.crt"
  [[ -s "$debian_bundle" ]] || fail "$suite: no system bundle at /etc/ssl/certs/ca-certificates.crt"
  cp "$debian_bundle" "$scratch/bundle.orig"

  expect_push "SSL_CERT_FILE" SSL_CERT_FILE=/ca.pem
  cat "$pki/ca.pem" >> "$debian_bundle"
  expect_push "the Debian bundle"
  mkdir -p "$root/etc/pki/tls/certs"
  mv "$debian_bundle" "$root/etc/pki/tls/certs/ca-bundle.crt"
  expect_push "the Fedora bundle"

  # The CA in no store: the system's bundle as installed, and the directory beside it.
  rm -rf "$root/etc/pki"
  cp "$scratch/bundle.orig" "$debian_bundle"
  before="$(requests)"
  if out="$(push)"; then fail "$suite: push trusted a CA in no store: $out"; fi
  [[ "$out" == *"certificate"* ]] || fail "$suite: the refusal does not name the certificate: $out"
  (($(requests) == before)) || fail "$suite: a request reached the service past an unknown CA"

  # The Debian package, when given, installs there with its one dependency met.
  installed=
  if [[ -n "${QUORVIX_DEB:-}" ]]; then
    cp "$QUORVIX_DEB" "$root/quorvix.deb"
    out="$(in_root /usr/bin/dpkg -i /quorvix.deb 2>&1)" || fail "$suite: dpkg -i of the package: $out"
    out="$(in_root /usr/bin/quorvix --version 2>&1)" || fail "$suite: the installed package's quorvix: $out"
    installed=", the .deb installed"
  fi

  echo "Debian $suite: scan, push with SSL_CERT_FILE, the Debian bundle and the Fedora bundle, refusal of an unknown CA$installed ($((SECONDS - start)) s)"
  rm -rf "$root"
done
