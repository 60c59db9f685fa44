#!/usr/bin/env bash
# scripts/check-packages on this build: passes as scripts/packages.txt stands, and names each
# package whose absence from the list would leave a fresh machine unable to build.
# Arguments: the script, the build tree, whether the desktop programs are built (ON/OFF).
set -euo pipefail
check="$1" build="$2" gui="$3"
failed=0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Packages left out of packages.txt | bare image list | exit status | packages it must name
# (a -dev package left out takes the library that only it brings along) | programs the test
# scripts run besides the build.
cases=(
    "||0|"
    "libisal-dev||1|libisal-dev libisal2"
    "libisal-dev libmariadb-dev||1|libisal-dev libisal2 libmariadb-dev"
)
# The naming check's program: from packages.txt, or from an image that has it.
grep -vxE 'clang-tidy(-14)?' "$(dirname "$check")/bare-image-packages.txt" >"$work/bare-no-tidy.txt"
cases+=("clang-tidy|$work/bare-no-tidy.txt|1|clang-tidy clang-tidy-14|run-clang-tidy")
cases+=("|$work/bare-no-tidy.txt|0||run-clang-tidy")
if [[ "$gui" == ON ]]; then
    # Qt Charts' CMake package needs Qt OpenGL, which qt6-charts-dev does not depend on.
    cases+=("libqt6opengl6-dev||1|libqt6opengl6-dev")
    # Qt's link interface takes libEGL from the bare image; an image without it fails.
    grep -vx libegl-dev "$(dirname "$check")/bare-image-packages.txt" >"$work/bare.txt"
    cases+=("|$work/bare.txt|1|libegl-dev")
fi

for case in "${cases[@]}"; do
    IFS='|' read -r without bare status names programs <<<"$case"
    args=(--build "$build")
    for p in $programs; do args+=(--program "$p"); done
    for p in $without; do args+=(--without "$p"); done
    [[ -n "$bare" ]] && args+=(--bare "$bare")
    set +e
    out="$("$check" "${args[@]}" 2>&1)"
    got=$?
    set -e
    if [[ $got -ne $status ]]; then
        echo "FAIL: without '$without' (bare list '${bare:-default}'): status $got, expected $status"
        echo "$out"; failed=1; continue
    fi
    for name in $names; do
        grep -qE "^  $name  \(e\.g\. /" <<<"$out" || { echo "FAIL: without '$without': $name not named"; echo "$out"; failed=1; }
    done
    # Only the packages left out are named.
    named="$(grep -cE '^  [^ ]+  \(e\.g\.' <<<"$out" || true)"
    if [[ $named -ne $(wc -w <<<"$names") ]]; then
        echo "FAIL: without '$without': $named packages named, expected '$names'"; echo "$out"; failed=1
    fi
done
exit $failed
