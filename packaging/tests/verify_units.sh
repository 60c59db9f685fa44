#!/usr/bin/env bash
# Checks the shipped systemd units: `systemd-analyze verify` accepts them without a word, the
# offline security review rates them well sandboxed, and the settings operators rely on hold.
# Arguments: the folder of the unit files, then the built pumper and digestgen, which stand in
# for /usr/bin/... (verify insists that the programs exist).
set -euo pipefail
units="$1" pumper="$2" digestgen="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cp "$units"/orvane-pumper.service "$units"/orvane-digestgen.service "$units"/orvane-digestgen.timer "$work"/
sed -i "s#^ExecStart=/usr/bin/pumper\$#ExecStart=$pumper#" "$work/orvane-pumper.service"
sed -i "s#^ExecStart=/usr/bin/digestgen\$#ExecStart=$digestgen#" "$work/orvane-digestgen.service"
grep -q "^ExecStart=$pumper\$" "$work/orvane-pumper.service" || fail "pumper unit does not start /usr/bin/pumper"
grep -q "^ExecStart=$digestgen\$" "$work/orvane-digestgen.service" || fail "digestgen unit does not start /usr/bin/digestgen"

# verify ends with 0 even for unknown keys or bad values: any word about our units is a failure.
if ! out="$(systemd-analyze verify "$work"/orvane-* 2>&1)"; then
    fail "systemd-analyze verify: $out"
elif grep -q 'orvane-' <<<"$out"; then
    fail "systemd-analyze verify complains: $out"
fi

for service in orvane-pumper.service orvane-digestgen.service; do
    # Exposure is rated 0 (locked down) to 10; the table of directives is printed on failure.
    if ! systemd-analyze security --offline=yes --threshold=25 "$work/$service" >"$work/security.txt" 2>&1; then
        fail "$service is rated too exposed:"; cat "$work/security.txt"
    fi
done

# File, then a line that must be there.
while read -r file line; do
    grep -qxF "$line" "$work/$file" || fail "$file lacks '$line'"
done <<'TABLE'
orvane-pumper.service User=orvane
orvane-pumper.service WorkingDirectory=/etc/orvane/pumper
orvane-pumper.service Restart=on-failure
orvane-pumper.service ReadWritePaths=/var/spool/orvane
orvane-pumper.service NoNewPrivileges=yes
orvane-pumper.service ProtectSystem=strict
orvane-pumper.service PrivateTmp=yes
orvane-pumper.service WantedBy=multi-user.target
orvane-digestgen.service User=orvane
orvane-digestgen.service WorkingDirectory=/etc/orvane/digestgen
orvane-digestgen.service Type=oneshot
orvane-digestgen.service StateDirectory=orvane/reports
orvane-digestgen.service ProtectSystem=strict
orvane-digestgen.timer Persistent=true
orvane-digestgen.timer WantedBy=timers.target
TABLE
# Weekly: two successive elapses lie seven days apart.
calendar="$(systemd-analyze calendar --iterations=2 "$(sed -n 's/^OnCalendar=//p' "$work/orvane-digestgen.timer")")"
first="$(sed -n 's/.*Next elapse: //p' <<<"$calendar")"
second="$(sed -n 's/.*Iter. #2: //p' <<<"$calendar")"
if [[ -z "$first" || -z "$second" ]] ||
    (($(date -d "$second" +%s) - $(date -d "$first" +%s) != 7 * 24 * 3600)); then
    fail "the timer does not run weekly: $calendar"
fi

if ((failed)); then exit 1; fi
echo "units verified"
