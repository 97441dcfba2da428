# Sourced by the test scripts: runs a stage and says how long it took, as wall-clock time and as
# the CPU time (user + sys) of everything it ran. The CPU figure stays meaningful on a machine
# shared with other work, where the wall clock does not.
#
#   tvx_stage "name" command [args...]
#
# With TVX_STAGE_SUMMARY set to a file, each stage also appends its line there (scripts/test.sh
# prints them all at the end, also for the stages of tsan.sh and fuzz.sh).

tvx_stage_format() {
    printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# Sets tvx_stage_cpu_now to the user + sys seconds of this shell's finished children. `times`
# must run in this shell: in a command substitution it would count the subshell's own children.
tvx_stage_cpu() {
    local file
    file=$(mktemp)
    times > "$file"
    tvx_stage_cpu_now=$(awk 'NR == 2 {
        n = split($0, f, " "); s = 0
        for (i = 1; i <= n; i++) { split(f[i], p, "m"); s += p[1] * 60 + p[2] }
        printf "%d\n", s + 0.5 }' "$file")
    rm -f "$file"
}

tvx_stage() {
    local name="$1"
    shift
    echo "== $name"
    tvx_stage_current=$name
    local wall0=$SECONDS cpu0
    tvx_stage_cpu
    cpu0=$tvx_stage_cpu_now
    "$@"
    local wall=$((SECONDS - wall0))
    tvx_stage_cpu
    local cpu=$((tvx_stage_cpu_now - cpu0))
    local line
    line=$(printf '%-62s %8s wall %9s CPU' "$name" "$(tvx_stage_format "$wall")" "$(tvx_stage_format "$cpu")")
    echo "== took: $line"
    if [ -n "${TVX_STAGE_SUMMARY:-}" ]; then
        echo "$line" >> "$TVX_STAGE_SUMMARY"
    fi
}
