# Sourced by the README's commands: what both need before installing the package.
#   ensure_libmagic     Debian's libmagic1, installed only when missing
#   ensure_venv DIR PY  the virtual environment DIR made with interpreter PY (created if
#                       absent, reused if present) with a pip that knows dependency groups
# Nothing outside the project is changed, apart from the system package libmagic1.

ensure_libmagic() {
    if ldconfig -p 2>/dev/null | grep -q 'libmagic\.so\.1 '; then
        return 0
    fi
    echo "libmagic1 is missing: installing it from Debian's packages" >&2
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "error: libmagic1 is missing and installing it needs root: run 'apt-get install libmagic1' as root, then this again" >&2
            exit 1
        fi
        sudo="sudo"
    fi
    if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq libmagic1 >/dev/null; }; then
        echo "error: 'apt-get install libmagic1' failed (see above); install libmagic1 by hand, then run this again" >&2
        exit 1
    fi
}

ensure_venv() {
    local dir=$1 python=$2
    if [ ! -x "$dir/bin/python" ]; then
        if ! "$python" -m venv "$dir"; then
            echo "error: '$python -m venv $dir' failed; on Debian install python3-venv first" >&2
            exit 1
        fi
    fi
    # dependency groups (--group) need pip 25.1; upgraded inside the environment only
    if ! "$dir/bin/python" -c 'import sys, pip; sys.exit(tuple(map(int, pip.__version__.split(".")[:2])) < (25, 1))' 2>/dev/null; then
        pip_install "$dir/bin/python" -q --upgrade "pip>=25.1"
    fi
}

# pip install ARGS... into the environment whose python is $1; a failing build shows
# its whole output (the compiler's messages among it), a working one stays quiet.
pip_install() {
    local python=$1
    shift
    local log
    log=$(mktemp)
    if ! "$python" -m pip install "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "error: pip install $* failed (output above)" >&2
        exit 1
    fi
    rm -f "$log"
}
