"""The built launcher where it cannot open the system, as a user meets it: started from its
shortcut's folder in an installation whose runtime has lost its php.ini, on a virtual screen.
It must show exactly one box, the error box that sends the user to the installer (read from
the screen and answered), end with status 0 once it is answered, and leave nothing behind: no
server started, no port file, no server log, no browser opened.

    python3 launcher_box.py BUILD_DIR

Exits with 0 when every check held."""

import shutil
import sys
from pathlib import Path

from road_support import VERSION, Wine, read_records, win


def main():
    build = Path(sys.argv[1]).resolve()
    work = build / "launcher-box"
    wine = Wine(work / "prefix", screen=True)
    try:
        run = work / "run"
        shutil.rmtree(run, ignore_errors=True)
        home = run / "home"
        root = home / "AppData/Local/Norvaly/QuilveraDo"
        runtime = root / "runtime/php-v1.26.6"
        app = root / "versions/app-v1.26.6-20260214-093005"
        edge = home / "Program Files (x86)/Microsoft/Edge/Application"
        # The temporary folder that in_profile.exe makes, made here: it is not the launcher's.
        for folder in (runtime, app, edge, home / "AppData/Local/Temp"):
            folder.mkdir(parents=True)
        shutil.copy(build.parent / "dist/Quilvera Do.exe", root / "Quilvera Do.exe")
        # The stand-ins record every start: as the runtime's php.exe and as the browser.
        shutil.copy(build / "tests/stubs/php-standin.exe", runtime / "php.exe")
        shutil.copy(build / "tests/stubs/php-standin.exe", edge / "msedge.exe")
        (app / "router.php").write_text("<?php return false;\n")
        (app / "index.php").write_text("<?php\n")
        (root / "active-runtime.txt").write_bytes(b"runtime\\php-v1.26.6\r\n")
        (root / "active-app.txt").write_bytes(b"versions\\app-v1.26.6-20260214-093005\r\n")
        before = sorted(p.relative_to(run).as_posix() for p in run.rglob("*"))

        records = run / "boxes.txt"
        reader = wine.start([build / "tests/e2e/box_reader.exe", win(records)])
        status = wine.run([build / "tests/e2e/in_profile.exe", win(home), win(root), win(root / "Quilvera Do.exe")])
        Path(f"{records}.stop").write_text("")
        reader.wait(timeout=60)
        boxes = [dict(record) for record in read_records(records, "box")]

        failures = []
        expected = [{"title": f"Quilvéra Do v{VERSION}",
                     "text": "No pudo abrirse el sistema.\n\nfalta un archivo de la instalación: "
                             + win(runtime / "php.ini") + "\n\nEjecute nuevamente el instalador para reparar.",
                     "icon": "error",
                     "buttons": "1"}]  # OK alone
        if boxes != expected:
            failures.append(f"the boxes shown: {boxes}\nexpected: {expected}")
        if status != 0:
            failures.append(f"the launcher ended with status {status}")
        after = sorted(p.relative_to(run).as_posix() for p in run.rglob("*") if p.parent != run)
        # The launch lock's file stays in the root by design: every launch takes the lock through it.
        lock = (root / "launch.lock").relative_to(run).as_posix()
        left = sorted(set(after) - set(before) - {lock})
        if left:
            failures.append(f"it left behind: {left}")
        for failure in failures:
            print(failure)
        if not failures:
            print("one error box, status 0, nothing started or written")
        return 1 if failures else 0
    finally:
        wine.stop()


if __name__ == "__main__":
    sys.exit(main())
