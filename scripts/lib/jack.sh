# Sourced by scripts that start a private JACK server.
# JACK keeps a registry of servers in /dev/shm with a few slots; servers that
# were killed leave their entries behind until "Too many servers already
# active". With no JACK server running on the machine, nothing can still be
# using the registry, so stale entries are removed.
clear_stale_jack_registry() {
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdmp >/dev/null 2>&1; then
        rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_db-* 2>/dev/null || true
    fi
}

# Fails, naming them, when JACK programs the caller needs are missing: Debian
# 13 ships the clients (jack_wait, jack_lsp, ...) in jack-example-tools, which
# `scripts/install_deps.sh --tests` installs there.
require_jack_programs() {
    local program missing=()
    for program in jackd "$@"; do
        command -v "$program" >/dev/null 2>&1 || missing+=("$program")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    echo "missing JACK programs: ${missing[*]} (scripts/install_deps.sh --tests installs them)" >&2
    return 1
}
