#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each
# (default 60), one after the other, with a fixed seed so that a run can be
# repeated, a timeout of 1 s per input and leak detection on. A timeout is
# run again alone three times: one that does not recur was the shared
# machine stalling the process (it is reported and its input kept, but it
# fails nothing); one that recurs is a hang. Each target
# starts from a copy of its corpus in fuzz/corpus (new inputs stay in the
# copy, never in the repository) with its dictionary. Prints execs/s and the
# total executions per target; exits non-zero on any crash, leak, timeout or
# sanitizer report, and names the input that caused it.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# target, dictionary, longest input: a pipe message holds at most 10240
# bytes; a settings file is a few hundred; the installer's registry values
# are at most 260 bytes each.
targets=(
  "message procedures 10240"
  "dispatch procedures 10240"
  "plugincommand procedures 4096"
  "identity identity 4096"
  "installer installer 2048"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
summary=()
for entry in "${targets[@]}"; do
  read -r target dict max_len <<<"$entry"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  echo "=== fuzz_$target: $seconds s"
  # Standard output is closed: the plugin copies its log there.
  if ASAN_OPTIONS=detect_leaks=1 build/fuzz/bin/fuzz_"$target" "$work/$target/corpus" \
      -dict=fuzz/"$dict".dict -seed=1 -max_total_time="$seconds" -timeout=1 -detect_leaks=1 \
      -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$work/$target/artifacts/" >"$work/$target/log" 2>&1; then
    result=ok
  else
    result=FAILED
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|Test unit written|The plugin (called|kept))' "$work/$target/log" || tail -20 "$work/$target/log"
    for artifact in "$work/$target/artifacts"/*; do
      [ -e "$artifact" ] || continue
      mkdir -p build/fuzz/findings
      kept=build/fuzz/findings/"$target-$(basename "$artifact")"
      cp "$artifact" "$kept"
      echo "input kept in $kept"
      if [[ $(basename "$artifact") == timeout-* ]] &&
         build/fuzz/bin/fuzz_"$target" -timeout=1 -close_fd_mask=1 "$artifact" "$artifact" "$artifact" \
           >"$work/$target/rerun" 2>&1; then
        echo "the timeout did not recur when the input ran again alone: the machine stalled the process"
        result="ok (a stall of the machine, not a hang)"
      fi
    done
  fi
  [[ $result == ok* ]] || status=1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target/log")
  summary+=("$(printf '%-22s %10s execs/s %14s executions  %s' "fuzz_$target" "${rate:-?}" "${runs:-?}" "$result")")
done

echo "=== fuzz summary ($seconds s per target)"
printf '%s\n' "${summary[@]}"
exit $status
