# Sourced by the scripts of tests/screenshot: a virtual X screen and a Wine prefix whose
# wineserver starts while DISPLAY is set.
#   start_virtual_screen OUT     OUT holds xvfb.log and the prefix OUT/wineprefix
#   start_x_screen OUT           the screen alone (OUT holds xvfb.log), for use_wine_prefix
#   use_wine_prefix PREFIX [DPI] a prefix (made when missing) on that screen, the previous one
#                                ended; at a display scaling of DPI dots per inch (Wine's own
#                                setting) when given
# Exits with 77 (skipped) only when Xvfb cannot start. Stops everything it started on exit.

start_virtual_screen() {
    start_x_screen "$1"
    use_wine_prefix "$1/wineprefix"
}

start_x_screen() {
    if ! command -v Xvfb >/dev/null; then
        echo "skipped: Xvfb is not installed"
        exit 77
    fi
    # Xvfb claims a free display number itself and writes it once it listens: no other run
    # on this machine can take the same screen between a search and the start.
    rm -f "$1/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$1/display" </dev/null >"$1/xvfb.log" 2>&1 &
    xvfb=$!
    trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
    for _ in $(seq 100); do
        [ "$(wc -l <"$1/display")" -ge 1 ] && break  # the number and its line end
        kill -0 $xvfb 2>/dev/null || break
        sleep 0.1
    done
    display=$(tr -d '\n' <"$1/display")
    if [ -z "$display" ]; then
        echo "skipped: Xvfb could not start"
        cat "$1/xvfb.log"
        exit 77
    fi
    export DISPLAY=":$display" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

use_wine_prefix() {
    # The previous prefix of this screen ends here (never one this script did not start).
    [ -n "${screen_prefix:-}" ] && setsid -w wineserver -k </dev/null >/dev/null 2>&1
    screen_prefix=$1
    export WINEPREFIX="$1"
    mkdir -p "$1"
    # Wine's services start here, outside ctest's pipes (see cmake/wine-run.sh.in).
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        setsid -w wine wineboot -i </dev/null >/dev/null 2>&1
        # In the Wine session that made the prefix, the desktop cannot start the RPC service
        # ("Failed to start RpcSs service" after waiting 10 s) and every first window of a
        # program waits for it: 13.6 s against 1.5 s for a desktop with one program that
        # ends at once. From the next session on it starts; so that session ends here.
        setsid -w wineserver -k </dev/null >/dev/null 2>&1
        setsid -w wineserver -w </dev/null >/dev/null 2>&1
    fi
    if [ -n "${2:-}" ]; then
        # Read by Wine's programs as they start: a session of its own begins after it.
        setsid -w wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
            /d "$2" /f </dev/null >/dev/null 2>&1
        setsid -w wineserver -k </dev/null >/dev/null 2>&1
        setsid -w wineserver -w </dev/null >/dev/null 2>&1
    fi
    setsid -w wineserver -p </dev/null >/dev/null 2>&1
    setsid -w wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
