# Sourced by the fuzzing scripts once the fuzzers are built: the targets,
# their input length limits (long enough for some hundred events, the corpus
# holding larger seeds cut to this length, and short enough to keep the runs
# quick) and the sanitizers' settings, under which any report fails the run.
fuzz_targets=(pattern state)
declare -A fuzz_max_len=([pattern]=1200 [state]=8192)
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The fuzzing processes a script started, stopped by stop_fuzzers (on exit).
fuzz_pids=()
stop_fuzzers() {
    local pid
    for pid in "${fuzz_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    fuzz_pids=()
}
