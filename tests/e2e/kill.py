"""Crash safety of an update, tried by killing: over a populated profile (a migration done),
the installer of an update is killed (SIGKILL of its process) at random instants of its run,
each kill followed by a normal run. The proof is tests/e2e/crash.py, which stops the installer
at every step boundary of its own; these random instants are a long run beside it
(bench/robustness.sh), not part of the tests. After each kill and after each normal run:

  - the user's data, secure and storage files are byte for byte as before;
  - every archive under its final name in Respaldos passes unzip -t;
  - active-app.txt names a complete version directory, or the one it named before;
  - version.txt holds the old or the new version (after the normal run: the new one);
  - after the normal run, the launcher opens the application (a server of this version
    answers the health check on the port it recorded, and the browser got that address).

    python3 kill.py BUILD_DIR [INSTANTS [SEED]]

Prints one line per pair; exits with 0 when every pair held."""

import os
import random
import signal
import sys
import time
from pathlib import Path

from road_support import (VERSION, Road, Wine, app_files_match, backups_pass_unzip, local_get, wait_for,
                          windows_process)

OLD_STAMP = b"1.26.5\r\n"
NEW_STAMP = f"{VERSION}\r\n".encode()


def problems(road, before, old_app, after_normal_run):
    found = []
    if road.user_files() != before:
        found.append("the user's files changed")
    try:
        backups_pass_unzip(road.documents)
    except AssertionError as failure:
        found.append(str(failure))
    app = road.app_dir()
    if app != old_app and not app_files_match(app):
        found.append(f"active-app.txt names an incomplete directory {app.name}")
    stamp = (road.root / "version.txt").read_bytes()
    if stamp not in ((NEW_STAMP,) if after_normal_run else (OLD_STAMP, NEW_STAMP)):
        found.append(f"version.txt holds {stamp!r}")
    return found


def log_lines(road):
    return (road.root / f"logs/instalacion-v{VERSION}.log").read_text(encoding="utf-8").splitlines()


def last_step(lines, before):
    """What the killed run logged last: its line's text up to the first colon (no paths)."""
    return lines[-1][20:].split(":")[0] if len(lines) > before else "nothing yet"


def launcher_opens(road, edge_before):
    port = (road.root / f"runtime/port-{VERSION}.txt").read_text().strip()
    wait_for(lambda: len(road.edge_runs()) > edge_before, 60, "the launcher's browser")
    health = local_get(int(port), "/health.php")
    return f'"version":"{VERSION}"' in health and f".localhost:{port}/?clave=" in road.edge_runs()[-1]


def half_created(pid):
    """Under Wine a program is started in two halves, the second given by its creator: a kill of
    the installer between them leaves a launcher (or php.exe) that waits for ever and never
    runs a line of its own. On Windows, CreateProcess is one step of the kernel and leaves no
    such process. It is told by what it never loaded: kernel32.dll."""
    try:
        return b"kernel32.dll" not in Path(f"/proc/{pid}/maps").read_bytes().lower()
    except OSError:
        return False


def wait_for_the_launcher(road):
    """Waits for the end of the launcher that a run started, up to the longest life its
    readiness loop allows (35 health tests of 2 s and 350 ms each: about 82 s). Returns a note
    when a half-created launcher had to be ended; raises when a started one did not end."""
    try:
        wait_for(lambda: not road.launcher_running(), 120, "the end of the launcher")
        return ""
    except AssertionError:
        pid = windows_process(road.root / "Quilvera Do.exe")
        if pid is None or not half_created(pid):
            raise
        os.kill(pid, signal.SIGKILL)
        return f"; the kill left a half-created launcher (pid {pid}, a Wine artifact), ended"


def kill_at(road, seconds):
    """Starts the update and kills it `seconds` after its process appeared; False when it
    had ended before."""
    starter = road.start_installer()
    wait_for(lambda: road.installer_pid() is not None or starter.poll() is not None, 30, "the installer's process")
    pid = road.installer_pid()
    time.sleep(seconds)
    killed = False
    if pid is not None and road.installer_pid() == pid:
        os.kill(pid, signal.SIGKILL)
        killed = True
    starter.wait(timeout=120)
    return killed


def main():
    build = Path(sys.argv[1]).resolve()
    instants = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261217
    work = build / "kill"
    wine = Wine(work / "prefix", screen=False)
    road = Road(wine, work / "run", build, real_php=False)
    failures = 0
    try:
        road.prepare()
        assert road.run_installer() == 0
        road.wait_for_edge(1)
        # How long an update's process lives here: the kills are spread over that time.
        (road.root / "version.txt").write_bytes(OLD_STAMP)
        starter = road.start_installer()
        wait_for(lambda: road.installer_pid() is not None, 30, "the installer's process")
        started = time.monotonic()
        wait_for(lambda: road.installer_pid() is None, 300, "the end of the update")
        duration = time.monotonic() - started
        assert starter.wait(timeout=60) == 0
        road.wait_for_edge(2)
        print(f"an update runs {duration:.2f} s; {instants} kills spread over it (seed {seed})")
        chance = random.Random(seed)
        for i in range(instants):
            # Its length varies from run to run: the last tenth is left to chance.
            instant = 0.9 * duration * (i + chance.random()) / instants
            (road.root / "version.txt").write_bytes(OLD_STAMP)
            before, old_app, logged = road.user_files(), road.app_dir(), len(log_lines(road))
            killed = kill_at(road, instant)
            after_kill = problems(road, before, old_app, False)
            stamp_after_kill = (road.root / "version.txt").read_bytes().decode().strip()
            last_logged = last_step(log_lines(road), logged)
            # A run that got to its end started the launcher: the next run comes once it has
            # ended, as a user's would (the launcher's file cannot be replaced while it runs).
            artifact = wait_for_the_launcher(road)
            edge_before = len(road.edge_runs())
            status = road.run_installer()
            after_run = problems(road, before, old_app, True)
            if status != 0:
                after_run.append(f"the normal run ended with {status}")
            if not launcher_opens(road, edge_before):
                after_run.append("the launcher did not open the application")
            what = "killed" if killed else "had ended"
            print(f"pair {i + 1}: {what} at {instant:.2f} s, after «{last_logged}»; stamp then {stamp_after_kill}; "
                  f"after the kill: {'; '.join(after_kill) or 'all held'}; "
                  f"after the normal run: {'; '.join(after_run) or 'all held'}{artifact}", flush=True)
            failures += bool(after_kill or after_run)
    finally:
        road.stop_servers()
        wine.stop()
    print(f"{instants} kill instants, {failures} pairs with a fault")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
