#!/usr/bin/env bash
# Writes a crowd scenario of USERS users to standard output, as
# scenarios/crowd.json has 64: eight to a row, 20 m apart, each walking a
# 10 m square in 20 s; u00 to u03 talk over the radio (each on its own
# frequency, which every fourth user shares), u04 to u07 directly, from 2 s
# to 18 s.
#   bench/crowd-scenario.sh USERS > crowd-USERS.json
#   build/native/bin/vesk_sim crowd-USERS.json --no-audio --usage
set -euo pipefail
users=${1:?usage: bench/crowd-scenario.sh USERS}
if ! [[ $users =~ ^[0-9]+$ ]] || [ "$users" -lt 8 ] || [ "$users" -gt 65000 ]; then
  echo "crowd-scenario.sh: USERS must be a whole number from 8 to 65000" >&2
  exit 2
fi
echo "{\"name\": \"crowd$users\", \"duration\": 20, \"users\": ["
for ((i = 0; i < users; ++i)); do
  x=$(( (i % 8) * 20 )) y=$(( (i / 8) * 20 ))
  key=""
  [ $i -lt 4 ] && key=", \"key\": \"F1\""
  printf '  {"name": "u%02d", "clientId": %d, "track": [{"at": 0, "position": [%d, %d, 0]}, {"at": 5, "position": [%d, %d, 0]}, {"at": 10, "position": [%d, %d, 0]}, {"at": 15, "position": [%d, %d, 0]}, {"at": 20, "position": [%d, %d, 0]}], "radios": [{"id": "radio_%d", "frequency": %d%s}]}%s\n' \
    "$i" $((100 + i)) $x $y $((x + 10)) $y $((x + 10)) $((y + 10)) $x $((y + 10)) $x $y $((i % 4)) $((3000 + i % 4)) "$key" \
    "$([ $i -lt $((users - 1)) ] && echo ,)"
done
echo '], "events": ['
for i in 0 1 2 3; do echo "  {\"at\": 2, \"user\": \"u0$i\", \"speak\": \"radio_$i\", \"until\": 18},"; done
for i in 4 5 6; do echo "  {\"at\": 2, \"user\": \"u0$i\", \"speak\": \"direct\", \"until\": 18},"; done
echo '  {"at": 2, "user": "u07", "speak": "direct", "until": 18}'
echo '], "expect": ['
echo '  {"at": 10, "listener": "u04", "speaker": "u00", "hears": "radio"},'
echo '  {"at": 10, "listener": "u05", "speaker": "u00", "hears": "none"},'
echo '  {"at": 10, "listener": "u12", "speaker": "u04", "hears": "direct"}'
echo ']}'
