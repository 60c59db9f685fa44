#!/usr/bin/env bash
# Builds the Debian packages from this build tree, checks their metadata (and lintian's verdict
# where lintian is installed), installs them with dpkg into a temporary root, runs the installed
# orcli against the simulator and the installed orvaneui far enough to show its login window,
# then removes them and checks that nothing of theirs is left.
#
# A temporary root (dpkg --root) rather than this machine: several builds may run this test at
# once, and installing into the machine would make them clash over the dpkg lock and over the
# files in /usr/bin. The programs run from the root with the machine's libraries, which the
# packages' dependencies name.
#
# Arguments: the build tree, the simulator, whether the desktop programs are built (ON/OFF).
set -euo pipefail
build="$1" sim="$2" gui="$3"
work="$(mktemp -d /tmp/orvane-package-test.XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $*"; }
die() { echo "FAIL: $*"; exit 1; }

step "cpack -G DEB"
cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
tools_deb="$(ls "$work"/pkg/orvane-tools_*.deb)"
debs=("$tools_deb")
if [[ "$gui" == ON ]]; then
    desktop_deb="$(ls "$work"/pkg/orvane-desktop_*.deb)"
    debs+=("$desktop_deb")
fi

step "package metadata and contents"
depends="$(dpkg-deb -f "$tools_deb" Depends)"
echo "orvane-tools Depends: $depends"
contents="$(dpkg-deb -c "$tools_deb" | awk '{print $6}')"
# Package, then a dependency or a file it must (+) or must not (-) have.
checks=(
    "tools + depends weasyprint"
    "tools + depends qpdf"
    "tools + depends libssl3"
    "tools + depends libcurl4"
    "tools + depends librdkafka1"
    "tools + depends libsqlite3-0"
    "tools - depends libqt6widgets6"
    "tools + file ./usr/bin/orcli"
    "tools + file ./usr/bin/pumper"
    "tools + file ./usr/bin/digestgen"
    "tools + file ./usr/bin/livetap"
    "tools + file ./usr/bin/ovf-json"
    "tools + file ./usr/bin/orcli-adduser"
    "tools + file ./usr/share/doc/orvane-tools/README.md"
    "tools + file ./usr/share/doc/orvane-tools/copyright"
    "tools + file ./usr/lib/systemd/system/orvane-pumper.service"
    "tools + file ./usr/lib/systemd/system/orvane-digestgen.timer"
    "tools - file ./usr/bin/orvane-sim"
    "tools - file ./usr/bin/orvaneui"
    "tools - file ./usr/bin/bench_decode"
)
if [[ "$gui" == ON ]]; then
    desktop_depends="$(dpkg-deb -f "$desktop_deb" Depends)"
    desktop_contents="$(dpkg-deb -c "$desktop_deb" | awk '{print $6}')"
    echo "orvane-desktop Depends: $desktop_depends"
    checks+=(
        "desktop + depends libqt6widgets6"
        "desktop + depends libqt6charts6"
        "desktop + file ./usr/bin/orvaneui"
        "desktop + file ./usr/bin/glivetap"
        "desktop + file ./usr/share/orvane/logo.gif"
        "desktop + file ./usr/share/orvane/orvane.gif"
        "desktop - file ./usr/bin/bench_realtime"
    )
fi
for check in "${checks[@]}"; do
    read -r package sign what value <<<"$check"
    if [[ $package == tools ]]; then d="$depends" c="$contents"; else d="$desktop_depends" c="$desktop_contents"; fi
    if [[ $what == depends ]]; then
        haystack="$(tr ',|' '\n\n' <<<"$d" | awk '{print $1}')"
    else
        haystack="$c"
    fi
    found=0; grep -qxF "$value" <<<"$haystack" && found=1
    [[ $sign == + && $found == 1 || $sign == - && $found == 0 ]] || die "orvane-$package: $what $value ($sign)"
done

# Every dependency is met on this machine, so what runs below runs as an operator's would.
for deb in "${debs[@]}"; do
    IFS=',' read -ra groups <<<"$(dpkg-deb -f "$deb" Depends)"
    for group in "${groups[@]}"; do
        met=0
        IFS='|' read -ra alternatives <<<"$group"
        for alternative in "${alternatives[@]}"; do
            name="$(awk '{print $1}' <<<"$alternative")"
            dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' && met=1
        done
        ((met)) || die "$(basename "$deb"): dependency '$group' is not installed here"
    done
done

if command -v lintian >/dev/null; then
    step "lintian"
    lintian --fail-on error --suppress-tags-from-file /dev/null "${debs[@]}" || die "lintian reports errors"
else
    echo "lintian is not installed: skipped"
fi

step "dpkg --root install"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" "$root/etc"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
    # The dependencies live on this machine, not in the fresh root's database.
    dpkg --root="$root" --force-script-chrootless --force-depends --log="$work/dpkg.log" "$@"
}
dpkg_root -i "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; die "dpkg -i failed"; }
[[ "$(dpkg-query --root="$root" -W -f='${Status}' orvane-tools)" == "install ok installed" ]] ||
    die "orvane-tools is not installed"
grep -q '^orvane:' "$root/etc/passwd" || die "the services' user orvane was not created"
[[ -d "$root/var/spool/orvane" ]] || die "the spool directory was not created"

step "installed orcli and user tools against the simulator"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.crt" -days 1 \
    -subj "/CN=Package test CA" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.crt" -days 1 \
    -subj "/CN=localhost" -addext "subjectAltName=IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth" \
    -CA "$work/ca.crt" -CAkey "$work/ca.key" 2>/dev/null
export ORVANE_USERDB="$work/users.db" ORVANE_CAFILE="$work/ca.crt"
bin="$root/usr/bin"
printf 'admin-pw\nadmin-pw\nmonitor-pw\nmonitor-pw\n' | setsid "$bin/orcli-createusrdb" >/dev/null
printf 'package-pw\n' | setsid "$bin/orcli-adduser" packager -W >/dev/null
"$sim" --cert "$work/server.crt" --key "$work/server.key" --port-file "$work/port" \
    --userdb "$ORVANE_USERDB" >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port="$(cat "$work/port")"
out="$("$bin/orcli" packager package-pw 127.0.0.1 "$port" /getexporters4)" || die "installed orcli failed: $out"
grep -q . <<<"$out" || die "installed orcli printed nothing"
echo "$out" | head -5
if "$bin/orcli" packager wrong-pw 127.0.0.1 "$port" /getexporters4 >/dev/null 2>&1; then
    die "installed orcli accepted a wrong password"
fi
ldd "$bin"/* | grep -q 'not found' && die "an installed program lacks a library: $(ldd "$bin"/* | grep 'not found')"

if [[ "$gui" == ON ]]; then
    step "installed orvaneui shows its login window"
    # Offscreen: starts, loads its platform plugin and images, stays up.
    QT_QPA_PLATFORM=offscreen timeout 5 "$bin/orvaneui" >"$work/offscreen.log" 2>&1 && status=0 || status=$?
    [[ $status == 124 ]] || { cat "$work/offscreen.log"; die "orvaneui offscreen ended with $status"; }
    # On an X server the login window can be seen by its title.
    exec 5>"$work/display"
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$work/display")"
    "$bin/orvaneui" >"$work/orvaneui.log" 2>&1 &
    pids+=($!)
    window=""
    for _ in $(seq 100); do
        window="$(xwininfo -root -tree 2>/dev/null | awk '/"Orvane Login"/ {print $1; exit}' || true)"
        [[ -n "$window" ]] && break
        sleep 0.2
    done
    [[ -n "$window" ]] || { cat "$work/orvaneui.log"; die "no login window"; }
    # The logo fills the lower part of the window: without it that part is one flat colour.
    import -window "$window" "$work/login.png"
    colours="$(convert "$work/login.png" -gravity South -crop 100%x40%+0+0 +repage -format %k info:)"
    echo "login window $window, $colours colours in its lower part"
    ((colours > 4)) || die "the login window lacks the logo (its lower part has $colours colours)"
fi

step "removal"
dpkg_root --purge "$(dpkg-deb -f "$tools_deb" Package)" \
    $([[ "$gui" == ON ]] && dpkg-deb -f "$desktop_deb" Package) >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; die "dpkg --purge failed"; }
left="$(find "$root" -path "$root/var" -prune -o -path "$root/etc" -prune -o \( -type f -o -type l \) -print)"
[[ -z "$left" ]] || die "files left after removal: $left"
echo "packages built, installed, run and removed"
