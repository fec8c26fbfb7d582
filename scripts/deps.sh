# Installs the Debian packages a build needs, when they are missing and we may.
# Usage: . scripts/deps.sh; kvl_need_packages pkg...
kvl_need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "missing packages: ${missing[*]} (install them as root with apt-get)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

KVL_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libncurses-dev libtelnet-dev)
KVL_TEST_PACKAGES=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
                   tmux socat lrzsz telnet ncurses-term
                   man-db groff-base bsdextrautils)
