"""Crash safety, proven at every step boundary: the installer's test build ends itself at the
crash point that QD_CRASH_POINT names (tests/e2e/crash_installer.cpp), the way a kill or a
power cut would end it, and a normal run follows. Each point runs over the starting state of
its road: a migration from the older machine-wide installation, or an update of a populated
profile (data with a database, secure, storage with nested and accented names and a path of
more than 300 characters). After the crash run:

  - the user's files are byte for byte as before (or, in a migration, not yet copied at all);
  - every archive under its final name in Respaldos passes unzip -t;
  - active-app.txt names a complete version, active-runtime.txt a runtime with php.exe;
  - version.txt holds the old version or the new one; the launcher is whole.

After the normal run everything is as after a clean run of the same road. Then the starting
states that an older installer could leave behind: no active-app.txt, only its ".new", a
pointer to a version that is gone, no active-runtime.txt.

    python3 crash.py BUILD_DIR [POINT...]

Prints one line per point; exits with 0 when every point held."""

import hashlib
import shutil
import sys
from pathlib import Path

from road_support import (HERE, INSTALLER_NAME, LIVE_FILES, VERSION, Road, Wine, app_files_match, backups_pass_unzip,
                          tree_digest, wait_for, win, zip_members)

CRASHED = 86  # the status of a run that ended at its crash point
OLD_STAMP = b"1.26.5\r\n"
NEW_STAMP = f"{VERSION}\r\n".encode()
LEGACY_ARCHIVE = "Instalador_Pre_Migracion_"
ARCHIVE = f"Instalador_Pre_v{VERSION}_"

# In the order a run meets them. "written" lies between a file's flush and its rename,
# "renamed" right after the rename; the rest after a whole step.
MIGRATION_POINTS = [
    f"archive-written:{LEGACY_ARCHIVE}", f"archive-renamed:{LEGACY_ARCHIVE}",
    "tree-written", "written:active-app.txt", "renamed:active-app.txt",
    "written:factura-0001.xml", "pair-assembled:data", "pair-renamed:data",
    "pair-assembled:secure", "pair-renamed:secure",
    "runtime-copied", "written:active-runtime.txt", "renamed:active-runtime.txt",
]
UPDATE_POINTS = [
    f"archive-written:{ARCHIVE}", f"archive-renamed:{ARCHIVE}",
    "written:router.php", "renamed:router.php", "tree-written",
    "written:factura-A001.xml", "renamed:factura-A001.xml", "storage-carried",
    "written:active-app.txt", "renamed:active-app.txt",
    "written:php.ini", "renamed:php.ini",
    "written:Quilvera Do.exe", "renamed:Quilvera Do.exe",
    f"written:Quilvera Do v{VERSION}.ico", f"renamed:Quilvera Do v{VERSION}.ico",
    "written:version.txt", "renamed:version.txt",
]


def deep_folder(base, windows_length, windows=win):
    """A folder below `base` with nested, accented names, deep enough that a file in it has a
    Windows path (as `windows` spells it) of more than `windows_length` characters."""
    folder = Path(base)
    while len(windows(folder)) < windows_length:
        folder = folder / "Facturas de Panadería Núñez"
    return folder


def populate_storage(storage):
    (storage / "cfdi/2025/enero").mkdir(parents=True)
    (storage / "cfdi/2025/enero/factura-A001.xml").write_text('<cfdi:Comprobante Folio="A001"/>\n')
    (storage / "plantillas").mkdir()
    (storage / "plantillas/recibo de nómina ñandú.xlsx").write_bytes(hashlib.sha256(b"x").digest() * 100)
    deep = deep_folder(storage / "cfdi", 300)
    deep.mkdir(parents=True)
    (deep / "acuse de cancelación.xml").write_text("<Acuse/>\n")


class Scenario:
    """A starting state kept aside and put back before every run."""

    def __init__(self, road, name, points):
        self.road, self.name, self.points = road, name, points
        self.kept = road.work / f"kept-{name}"

    def keep(self):
        shutil.rmtree(self.kept, ignore_errors=True)
        shutil.copytree(self.road.home, self.kept, symlinks=True)

    def restore(self):
        self.road.stop_servers()
        shutil.rmtree(self.road.home)
        shutil.copytree(self.kept, self.road.home, symlinks=True)


def launcher_bytes(road):
    return (road.build.parent / "dist" / "Quilvera Do.exe").read_bytes()


def pointed(road, name):
    path = road.root / name
    return road.root / path.read_text().strip().replace("\\", "/") if path.exists() else None


def newest_archive(road, prefix):
    archives = sorted((road.documents / "Respaldos").glob(f"{prefix}*.zip")) if road.documents.exists() else []
    if not archives:
        return None
    return {name: hashlib.sha256(data).hexdigest() for name, data in zip_members(archives[-1]).items()}


def state(road):
    """What a run leaves, without what changes from run to run (time stamps in names)."""
    runtime = pointed(road, "active-runtime.txt")
    app = pointed(road, "active-app.txt")
    log = road.root / f"logs/instalacion-v{VERSION}.log"
    return {
        "user files": road.user_files(),
        "version.txt": (road.root / "version.txt").read_bytes() if (road.root / "version.txt").exists() else None,
        "active version complete": app is not None and app.name.startswith(f"app-v{VERSION}-") and app_files_match(app),
        "runtime": runtime and (runtime.name, tree_digest(runtime, ("php-standin-record.txt",))),
        "launcher and icons": {name: hashlib.sha256((road.root / name).read_bytes()).hexdigest()
                               for name in ("Quilvera Do.exe", "Quilvera Do.ico", f"Quilvera Do v{VERSION}.ico")
                               if (road.root / name).exists()},
        "shortcuts": sorted(p.name for folder in (road.desktop, road.programs) for p in folder.glob("*.lnk")),
        "log ends with the completion": log.exists() and log.read_bytes().endswith(" Instalación completada\r\n".encode()),
        "legacy archive": newest_archive(road, LEGACY_ARCHIVE),
        "archive": newest_archive(road, ARCHIVE),
    }


def crash_problems(road, scenario, before):
    """What must hold right after a run that ended at a crash point."""
    found = []
    if scenario.name == "update":
        # What an update starts from is never missing, not for an instant.
        missing = [name for name in ("active-app.txt", "active-runtime.txt", "version.txt", "Quilvera Do.exe",
                                     "Quilvera Do.ico", f"Quilvera Do v{VERSION}.ico")
                   if not (road.root / name).exists()]
        if missing:
            return found + [f"missing: {', '.join(missing)}"]
        if road.user_files() != before["user files"]:
            found.append("the user's files changed")
    else:
        for part in ("data", "secure"):
            copied = tree_digest(road.root / part)
            if copied and copied != before[part]:
                found.append(f"{part} is there but not whole")
    if tree_digest(road.legacy) != before["legacy"]:
        found.append("the legacy installation changed")
    try:
        backups_pass_unzip(road.documents)
    except AssertionError as failure:
        found.append(str(failure))
    app = pointed(road, "active-app.txt")
    if app is not None and not app_files_match(app):
        found.append(f"active-app.txt names an incomplete version {app.name}")
    runtime = pointed(road, "active-runtime.txt")
    if runtime is not None and not ((runtime / "php.exe").exists() and (runtime / "php.ini").exists()):
        found.append(f"active-runtime.txt names an incomplete runtime {runtime.name}")
    stamp = road.root / "version.txt"
    if stamp.exists() and stamp.read_bytes() not in (OLD_STAMP, NEW_STAMP):
        found.append(f"version.txt holds {stamp.read_bytes()!r}")
    launcher = road.root / "Quilvera Do.exe"
    if launcher.exists() and launcher.read_bytes() != launcher_bytes(road):
        found.append("the launcher is not whole")
    icon = (HERE.parents[1] / "app/assets/Quilvera Do.ico").read_bytes()
    for name in ("Quilvera Do.ico", f"Quilvera Do v{VERSION}.ico"):
        if (road.root / name).exists() and (road.root / name).read_bytes() != icon:
            found.append(f"{name} is not whole")
    return found


def normal_run(road):
    """A run to its end, and the launcher it starts to its end (its file cannot be replaced
    while it runs, so the next run waits for it, as a user's would)."""
    edge_before = len(road.edge_runs())
    status = road.run_installer()
    found = [] if status == 0 else [f"the normal run ended with {status} ({what_the_run_said(road)})"]
    if status == 0:
        try:
            wait_for(lambda: len(road.edge_runs()) > edge_before, 60, "the launcher's browser")
        except AssertionError:
            found.append("the launcher did not open the application")
    wait_for(lambda: not road.launcher_running(), 120, "the end of the launcher")
    return found


def differences(expected, found):
    # A run after a crash may archive what the crash run had already put in place (the data
    # it migrated): one archive more than a clean run makes, never one less or another.
    return [f"{key} differs from a clean run" for key in expected
            if expected[key] != found[key] and not (key.endswith("archive") and expected[key] is None)]


def before_run(road):
    return {"user files": road.user_files() if (road.root / "active-app.txt").exists() else None,
            "data": tree_digest(road.legacy / "versions/app-v1.20.3/data"),
            "secure": tree_digest(road.legacy / "secure"), "legacy": tree_digest(road.legacy)}


def run_points(road, scenario, reference, only):
    failures = 0
    for point in scenario.points:
        if only and point not in only:
            continue
        scenario.restore()
        before = before_run(road)
        road.wine.env["QD_CRASH_POINT"] = point
        try:
            status = road.run_installer()
        finally:
            del road.wine.env["QD_CRASH_POINT"]
        after_crash = [] if status == CRASHED else [f"the crash run ended with {status}, not at the point"
                                                    f" ({what_the_run_said(road)})"]
        after_crash += crash_problems(road, scenario, before)
        after_run = normal_run(road)
        after_run += differences(reference, state(road))
        print(f"{scenario.name}, {point}: after the crash: {'; '.join(after_crash) or 'all held'}; "
              f"after the normal run: {'; '.join(after_run) or 'all held'}", flush=True)
        failures += bool(after_crash or after_run)
    return failures


def what_the_run_said(road):
    """The error output of the last run (Wine's own lines and in_profile's whole status) and the
    end of the installer's log: what a status other than the crash's leaves to go on."""
    log = road.root / f"logs/instalacion-v{VERSION}.log"
    tail = log.read_bytes().decode("utf-8", "replace").splitlines()[-3:] if log.exists() else ["no log"]
    banner = ("wine32", "multiarch", "i386")  # Wine's note that it has no 32-bit half
    errors = [line for line in road.wine.errors.splitlines() if not any(word in line for word in banner)]
    return " | ".join(errors[-10:] + tail)


def log_text(road):
    return (road.root / f"logs/instalacion-v{VERSION}.log").read_bytes().decode("utf-8")


def lost_pointer_states(road, populated):
    """The starting states of an older installer's stop: the next run carries the storage of
    the newest complete version over, says so in its log, and names it again."""
    failures = 0
    cases = {
        "no active-app.txt": lambda: (road.root / "active-app.txt").unlink(),
        "only active-app.txt.new": lambda: (road.root / "active-app.txt").rename(road.root / "active-app.txt.new"),
        "active-app.txt naming a version that is gone": lambda: (road.root / "active-app.txt").write_bytes(
            f"versions\\app-v{VERSION}-20200101-000000\r\n".encode()),
        "no active-runtime.txt": lambda: (road.root / "active-runtime.txt").unlink(),
    }
    for name, damage in cases.items():
        populated.restore()
        before, old_runtime = road.user_files(), pointed(road, "active-runtime.txt")
        old_app = pointed(road, "active-app.txt")
        damage()
        found = normal_run(road)
        if road.user_files() != before:
            found.append("the new version does not hold the user's storage")
        members = newest_archive(road, ARCHIVE) or {}
        if not all(f"storage/{k}" in members for k, v in before["storage"].items() if v != "dir"):
            found.append("the backup lacks the storage")
        if "runtime" in name:
            expected_line = "active-runtime.txt no nombra un motor existente"
            if pointed(road, "active-runtime.txt") != old_runtime:
                found.append("active-runtime.txt does not name the runtime again")
        else:
            expected_line = f"active-app.txt no nombra una versión existente; se toma la más reciente: {win(old_app)}"
        if expected_line not in log_text(road):
            found.append("the log does not say what was recovered")
        if (road.root / "active-app.txt.new").exists():
            found.append("active-app.txt.new is still there")
        print(f"starting state {name}: {'; '.join(found) or 'all held'}", flush=True)
        failures += bool(found)
    return failures


def main():
    build = Path(sys.argv[1]).resolve()
    only = set(sys.argv[2:])
    work = build / "crash"
    wine = Wine(work / "prefix", screen=False)
    road = Road(wine, work / "run", build, real_php=False)
    failures = 0
    try:
        road.prepare()
        shutil.copy(build / "tests/e2e/crash_installer.exe", road.downloads / INSTALLER_NAME)
        # A legacy data file whose path passes 300 characters once it is in the per-user root.
        legacy_data = road.legacy / "versions/app-v1.20.3/data"
        deep = deep_folder(legacy_data / "adjuntos", 265,
                           lambda path: "C:\\" + str(path.relative_to(wine.drive_c)).replace("/", "\\"))
        deep.mkdir(parents=True)
        (deep / "factura-0002.xml").write_text('<cfdi:Comprobante Folio="0002"/>\n')
        migration = Scenario(road, "migration", MIGRATION_POINTS)
        migration.keep()
        migration_reference = None
        if not only or only & set(MIGRATION_POINTS):
            assert not (found := normal_run(road)), found
            migration_reference = state(road)
            assert len(win(road.root / "data" / deep.relative_to(legacy_data) / "factura-0002.xml")) > 300
            failures += run_points(road, migration, migration_reference, only)

        migration.restore()
        assert not (found := normal_run(road)), found
        populate_storage(road.app_dir() / "storage")
        (road.root / "version.txt").write_bytes(OLD_STAMP)
        update = Scenario(road, "update", UPDATE_POINTS)
        update.keep()
        assert not (found := normal_run(road)), found
        update_reference = state(road)
        deep_files = [p for p in (road.app_dir() / "storage").rglob("acuse de cancelación.xml")]
        assert deep_files and len(win(deep_files[0])) > 300, "the update carried the long path over"
        failures += run_points(road, update, update_reference, only)
        if not only:
            failures += lost_pointer_states(road, update)
    finally:
        road.stop_servers()
        wine.stop()
    print(f"{failures} crash points or starting states with a fault")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
