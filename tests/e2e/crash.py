"""Crash safety, proven at every step boundary of the installer and of the removal program.
Their test builds (tests/e2e/crash_build.h) end themselves at the crash point that
QD_CRASH_POINT names, the way a kill or a power cut would, list every point they reach, and
report what the disk ledger found: a name given to data not yet flushed, a pointer naming such
data, a file that a reader uses truncated in place, a file never flushed.

The points are not a list of ours: a normal run from each starting state lists the points it
reaches, and each is exercised, a crash run at it followed by a normal run. The files of one
tree (the application tree, a storage or data folder copied, a runtime copied) count as one
point per kind, stopped at the first of them: a stop after any of them leaves the same state, a
tree partly written that nothing names yet, and the point that names the whole tree comes right
after the last. A point exercised in one starting state is not repeated in the next, except
where the state makes it matter (a lost pointer crossed with every point up to its rewrite).
Any run that reaches a point that was never exercised fails the test.

Starting states: an update of a populated profile (data with a database, secure, storage with
nested and accented names and a path of more than 300 characters); a migration from the older
machine-wide installation; an installation from scratch, PHP downloaded from the loopback HTTPS
server (tests/support/https_server.py); the removal of a populated installation (its next
normal run: the installer); the installation after that removal; and, over the update or the migration, a lost active-app.txt, a
lost active-runtime.txt, a stale backup ".part", a ".new" pair folder of a stopped migration,
a launcher left aside by an earlier run and a launcher running while the installer replaces it;
a profile whose old and active versions differ in one invoice's bytes (its update, and its
removal then the installation after it); a version folder that a stopped run left "started".

A point met again in one run gets "#2", "#3"… after its name, so that each names one write. A
point met once per file archived or deleted counts once per archive kind or deleted tree.

After a crash run: the user's files are byte for byte as before (in a removal: each still in a
version folder, in the storage kept beside data and secure, or in the final archive's own
entries); every archive there before the run is there, byte for byte, after it, and after the
normal run that follows; every archive under its final name passes unzip -t;
the pointers name a complete version and a runtime whose php.exe, php.ini and cacert.pem are
whole; version.txt holds the old version or the new one; the launcher and icons are whole, and
what an update started from is never missing (but for the launcher in the one move after a
running one stepped aside, when its complete ".new" is there). After the normal run:
everything as after a normal run from the same starting state, and nothing left unflushed; after
a removal, the reinstall's active version holds the storage the user worked in. The
update's own normal run also starts the launcher, which must open the application.

The work is split so that ctest can spread it over the cores: a fixture makes the machine and
every starting state once and keeps them, runs each state's listing run and plans which state
exercises which point; then each state's crash runs are a test of their own, in a copy of the
fixture's prefix, and so are the states of an older installer's stop (lost pointers). The
starting states are the table STATES below; a new row is a new test.

    python3 crash.py BUILD_DIR fixture          the machine, the states and the plan
    python3 crash.py BUILD_DIR STATE            one state's crash points (STATE: a row's id)
    python3 crash.py BUILD_DIR lost_pointers    the states of an older installer's stop
    python3 crash.py --states                   the ids, for CMake

Prints one line per point; exits with 0 when every point held and every point reached was
planned to be exercised."""

import hashlib
import json
import os
import shutil
import sys
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from road_support import (HERE, INSTALLER_NAME, VERSION, Road, Wine, app_files_match, archive_passes_unzip,
                          tree_digest, wait_for, win, zip_members)

CRASHED = 86  # the status of a run that ended at its crash point
OLD_STAMP = b"1.26.5\r\n"
NEW_STAMP = f"{VERSION}\r\n".encode()
LEGACY_ARCHIVE = "Instalador_Pre_Migracion_"
ARCHIVE = f"Instalador_Pre_v{VERSION}_"
REMOVAL = "Desinstalar Quilvera Do.exe"
# Points that name a whole tree: the files written or moved into it before them are its own.
TREE_POINTS = ("tree-written", "storage-carried", "entry-files-written", "pair-assembled", "runtime-copied",
               "runtime-extracted")
# Points met once per file of one tree being archived or deleted: one point per archive kind or
# deleted tree (a version folder, the runtime, the logs…), stopped at the first of them.
PER_FILE_POINTS = ("archived", "deleted")
# What an installation that a run starts from must never be without.
NEVER_MISSING = ("active-app.txt", "active-runtime.txt", "version.txt", "Quilvera Do.exe", "Quilvera Do.ico",
                 f"Quilvera Do v{VERSION}.ico")
CA_BUNDLE = HERE.parents[1] / "installer/ca/cacert.pem"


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


def pointed(road, name):
    path = road.root / name
    return road.root / path.read_text().strip().replace("\\", "/") if path.exists() else None


def newest_archive(road, prefix):
    archives = sorted((road.documents / "Respaldos").glob(f"{prefix}*.zip")) if road.documents.exists() else []
    if not archives:
        return None
    return {name: hashlib.sha256(data).hexdigest() for name, data in zip_members(archives[-1]).items()}


def launcher_bytes(road):
    return (road.build.parent / "dist" / "Quilvera Do.exe").read_bytes()


def state(road):
    """What a run leaves, without what changes from run to run (time stamps in names), as the
    fixture's plan keeps it (JSON)."""
    return json.loads(json.dumps(left_by_the_run(road), default=bytes.hex))


def left_by_the_run(road):
    runtime = pointed(road, "active-runtime.txt")
    app = pointed(road, "active-app.txt")
    log = road.root / f"logs/instalacion-v{VERSION}.log"
    return {
        "user files": road.user_files() if app else None,
        "version.txt": (road.root / "version.txt").read_bytes() if (road.root / "version.txt").exists() else None,
        "active version complete": app is not None and app.name.startswith(f"app-v{VERSION}-") and app_files_match(app),
        # The php.exe stand-in keeps its own records beside itself (its runs, the port its
        # server listens on): they tell the test what ran, not what the installer left.
        "runtime": runtime and (runtime.name, {name: digest for name, digest in tree_digest(runtime).items()
                                               if not name.startswith(("php-standin-", "standin-"))}),
        "launcher and icons": {name: hashlib.sha256((road.root / name).read_bytes()).hexdigest()
                               for name in ("Quilvera Do.exe", "Quilvera Do.ico", f"Quilvera Do v{VERSION}.ico", REMOVAL)
                               if (road.root / name).exists()},
        "shortcuts": sorted(p.name for folder in (road.desktop, road.programs) for p in folder.glob("*.lnk")),
        "log ends with the completion": log.exists() and log.read_bytes().endswith(" Instalación completada\r\n".encode()),
        "legacy archive": newest_archive(road, LEGACY_ARCHIVE),
        "archive": newest_archive(road, ARCHIVE),
    }


class Outcome:
    """A run of a crash build: its status, the points it reached as (name, subject) pairs, and
    what the disk ledger found."""

    def __init__(self, status, reached, faults, said):
        self.status, self.reached, self.faults, self.said = status, reached, faults, said


class Runner:
    def __init__(self, road):
        self.road = road
        self.listing = road.work / "crash-list.txt"
        self.report = road.work / "disk-report.txt"
        road.wine.env["QD_CRASH_LIST"] = win(self.listing)
        road.wine.env["QD_DISK_REPORT"] = win(self.report)

    def run(self, program, point=None, launch=False):
        road, env = self.road, self.road.wine.env
        for path in (self.listing, self.report):
            path.unlink(missing_ok=True)
        env.pop("QD_CRASH_POINT", None)
        env.pop("QD_CRASH_NO_LAUNCH", None)
        if point:
            env["QD_CRASH_POINT"] = point
        if not launch:
            env["QD_CRASH_NO_LAUNCH"] = "1"
        edge_before = len(road.edge_runs())
        if program == "removal":
            status = road.wine.run([road.in_profile, road.win(road.home), road.win(road.root),
                                    road.win(road.root / REMOVAL)])
        else:
            status = road.run_installer()
        said = what_the_run_said(road)
        reached = [tuple(line.split("\t", 1)) for line in self.read(self.listing)]
        faults = [line.split("\t", 1)[1] for line in self.read(self.report)]
        if launch and status == 0 and program == "installer":
            try:
                wait_for(lambda: len(road.edge_runs()) > edge_before, 60, "the launcher's browser")
            except AssertionError:
                faults.append("the launcher did not open the application")
            wait_for(lambda: not road.launcher_running(), 120, "the end of the launcher")
        return Outcome(status, reached, faults, said)

    @staticmethod
    def read(path):
        return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def what_the_run_said(road):
    """The error output of the last run and the end of the installer's log."""
    log = road.root / f"logs/instalacion-v{VERSION}.log"
    tail = log.read_bytes().decode("utf-8", "replace").splitlines()[-3:] if log.exists() else ["no log"]
    banner = ("wine32", "multiarch", "i386")
    errors = [line for line in road.wine.errors.splitlines() if not any(word in line for word in banner)]
    return " | ".join(errors[-10:] + tail)


def tree_of(key, subject):
    """The tree that a per-file point works on: the version folder below "versions", else the
    first element below the install root or the documents folder; for an archive, its kind."""
    kind = key.split(":", 1)[0]
    if kind == "archived":
        return "the archive being written"
    windows = subject.replace("/", "\\")
    below = windows.lower().find("\\versions\\")
    if below >= 0:
        return "versions\\" + windows[below + len("\\versions\\"):].split("\\")[0]
    return key.split(":", 1)[1].split("#")[0].split("\\")[0]


def classes(reached):
    """Each reached point's name, and the point it counts as: its own, or for a file written or
    moved into a tree that a later point names whole, one point per kind and tree; for a point
    met once per file archived or deleted, one per archive kind or deleted tree."""
    named = []
    for i, (key, subject) in enumerate(reached):
        kind, counted = key.split(":", 1)[0], key
        if kind in PER_FILE_POINTS:
            counted = f"{kind} in {tree_of(key, subject)}"
        # The files of a version folder that a stopped run left "started", deleted as the next run
        # takes it away: one point per kind, whatever second that folder was made in.
        if kind == "deleted":
            later = next(((k, s) for k, s in reached[i + 1:] if k.split(":", 1)[0] == "started-version-removed"), None)
            if later:
                folder, inside = later[1].lower(), subject.lower()
                if inside == folder or inside.startswith(folder + "\\"):
                    counted = f"{kind} in {later[0]}"
        if kind in ("written", "renamed"):
            later = next(((k, s) for k, s in reached[i + 1:] if k.split(":", 1)[0] in TREE_POINTS), None)
            if later:
                folder, inside = later[1].lower(), subject.lower()
                if inside.startswith(folder + "\\") or inside.startswith(folder + ".new\\"):
                    counted = f"{kind} in {later[0]}"
        named.append((key, counted))
    return named


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.exists() else None


def archives_now(road):
    """Every file in the backup folder (archives and parts) as a digest, by name."""
    folder = road.documents / "Respaldos"
    return {path.name: digest(path) for path in folder.iterdir()} if folder.exists() else {}


# The archives that Info-ZIP has passed, by digest: an archive that a run left alone is not
# tested again after the next run.
PASSED_UNZIP = set()


def archives_pass_unzip(road):
    """Every archive under its final name in the backup folder, each checked by Info-ZIP."""
    archives = sorted((road.documents / "Respaldos").glob("*.zip"))
    for archive in archives:
        if digest(archive) not in PASSED_UNZIP:
            archive_passes_unzip(archive)
            PASSED_UNZIP.add(digest(archive))
    return archives


def archives_lost(road, before):
    """Each archive under its final name that was there before a run and is not there, whole and
    byte for byte, after it."""
    now = archives_now(road)
    return [f"the archive {name} did not survive" for name, sha in before.items()
            if name.endswith(".zip") and now.get(name) != sha]


def user_snapshot(road):
    """The user's files before a run; with no active version (after a removal), the storage
    kept beside data and secure."""
    app = pointed(road, "active-app.txt")
    return {"archives": archives_now(road), "data": tree_digest(road.root / "data", (".sqlite-wal", ".sqlite-shm")),
            "secure": tree_digest(road.root / "secure"),
            "storage": tree_digest(app / "storage" if app else road.root / "storage"), "app": app,
            "present": [name for name in NEVER_MISSING if (road.root / name).exists()],
            "launcher": digest(road.root / "Quilvera Do.exe"),
            "legacy": tree_digest(road.legacy) if road.legacy.exists() else None}


def crash_problems(road, start, key):
    """What must hold right after a run that ended at a crash point."""
    before, found = start.before, []
    if start.kind in ("installed", "removal", "reinstall"):
        for part in ("data", "secure"):
            if tree_digest(road.root / part, (".sqlite-wal", ".sqlite-shm")) != before[part]:
                found.append(f"{part} changed")
    if start.kind == "installed":
        missing = [name for name in before["present"] if not (road.root / name).exists()]
        if key.startswith("launcher-aside") and missing == ["Quilvera Do.exe"]:
            new = road.root / "Quilvera Do.exe.new"
            missing = [] if new.exists() and new.read_bytes() == launcher_bytes(road) else missing
        if missing:
            found.append(f"missing: {', '.join(missing)}")
        app = pointed(road, "active-app.txt") or before["app"]
        if tree_digest(app / "storage") != before["storage"]:
            found.append(f"the storage of {app.name} is not the user's")
    elif start.kind == "removal":
        found += storage_kept(road, before)
    elif start.kind == "reinstall":
        # The storage that the removal kept is still there, or whole in the version named; with
        # no version named yet, in a finished one (the only one a whole removal leaves to
        # recover, and the run puts the kept storage aside only once the new one is finished).
        app = pointed(road, "active-app.txt")
        finished = [app] if app else [state.with_suffix("") for state in (road.root / "versions").glob("*.state")
                                      if state.read_bytes().startswith(b"complete ")]
        if before["storage"] not in [tree_digest(road.root / "storage")] + [tree_digest(a / "storage") for a in finished]:
            found.append("the kept storage is neither kept nor carried whole")
    else:
        for part, source in (("data", "versions/app-v1.20.3/data"), ("secure", "secure")):
            copied = tree_digest(road.root / part)
            if copied and before["legacy"] is not None and copied != tree_digest(road.legacy / source):
                found.append(f"{part} is there but not whole")
    if before["legacy"] is not None and tree_digest(road.legacy) != before["legacy"]:
        found.append("the legacy installation changed")
    found += archives_lost(road, before["archives"])
    try:
        archives_pass_unzip(road)
    except AssertionError as failure:
        found.append(str(failure))
    app = pointed(road, "active-app.txt")
    if app is not None and not app_files_match(app):
        found.append(f"active-app.txt names an incomplete version {app.name}")
    runtime = pointed(road, "active-runtime.txt")
    if runtime is not None:
        if not ((runtime / "php.exe").exists() and (runtime / "php.ini").exists()):
            found.append(f"active-runtime.txt names an incomplete runtime {runtime.name}")
        elif (runtime / "cacert.pem").read_bytes() != CA_BUNDLE.read_bytes():
            found.append(f"the CA bundle of {runtime.name} is not whole")
    stamp = road.root / "version.txt"
    if stamp.exists() and stamp.read_bytes() not in (OLD_STAMP, NEW_STAMP):
        found.append(f"version.txt holds {stamp.read_bytes()!r}")
    launcher = road.root / "Quilvera Do.exe"
    if launcher.exists() and digest(launcher) not in (before["launcher"], hashlib.sha256(launcher_bytes(road)).hexdigest()):
        found.append("the launcher is neither the one before nor the new one")
    icon = (HERE.parents[1] / "app/assets/Quilvera Do.ico").read_bytes()
    for name in ("Quilvera Do.ico", f"Quilvera Do v{VERSION}.ico"):
        if (road.root / name).exists() and (road.root / name).read_bytes() != icon:
            found.append(f"{name} is not whole")
    return found


def storage_kept(road, before):
    """Each of the user's storage files is still in a version folder, in the storage kept beside
    data and secure, or in an archive that the run itself made (the final archive: its own
    "storage/..." and "versions/<folder>/storage/..." entries, never an older archive's)."""
    held = set()
    for storage in [*(road.root / "versions").glob("*/storage"), road.root / "storage"]:
        held |= {(name, digest) for name, digest in tree_digest(storage).items() if digest != "dir"}
    for archive in archives_pass_unzip(road):
        if archive.name in before["archives"]:
            continue
        for name, data in zip_members(archive).items():
            parts = name.split("/")
            if parts[0] == "storage":
                inside = parts[1:]
            elif parts[0] == "versions" and len(parts) > 3 and parts[2] == "storage":
                inside = parts[3:]
            else:
                continue
            held.add(("/".join(inside), hashlib.sha256(data).hexdigest()))
    lost = [name for name, digest in before["storage"].items() if digest != "dir" and (name, digest) not in held]
    return [f"the user's {name} is in no version and no archive" for name in lost[:3]]


def without_repeated_kept_storage(archive):
    """The archive's members but those under storage-anterior/ that storage/ holds byte for byte:
    a run after a stop between the carry of a kept storage and its removal carries and archives
    it again, after the copy already in the version, which adds nothing."""
    if archive is None:
        return None
    return {name: digest for name, digest in archive.items()
            if not (name.startswith("storage-anterior/")
                    and archive.get("storage/" + name[len("storage-anterior/"):]) == digest)}


def differences(start, expected, found):
    # A run after a crash may archive what the crash run had already put in place (the data
    # it migrated): one archive more than a clean run makes, never one less or another. After
    # a removal, the storage is judged file by file (storage_kept).
    skip = ("user files", "archive") if start.kind == "removal" else ()
    found = dict(found, archive=without_repeated_kept_storage(found.get("archive")))
    return [f"{key} differs from a normal run" for key in expected
            if key not in skip and expected[key] != found[key]
            and not (key.endswith("archive") and expected[key] is None)]


def after_run_problems(road, start, outcome, reference):
    found = [] if outcome.status == 0 else [f"the normal run ended with {outcome.status} ({outcome.said})"]
    found += outcome.faults
    found += differences(start, reference, state(road))
    if start.kind == "installed" and road.user_files() != {k: start.before[k] for k in ("data", "secure", "storage")}:
        found.append("the new version does not hold the user's files")
    if start.kind in ("removal", "reinstall"):
        if start.kind == "removal":
            found += storage_kept(road, start.before)
        # The reinstall starts from the storage the user worked in, never an older or empty one.
        if road.user_files()["storage"] != start.before["storage"]:
            found.append("the reinstall does not start from the user's storage")
    return found


def lost_pointer_states(road, runner, populated):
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
    log = road.root / f"logs/instalacion-v{VERSION}.log"
    for name, damage in cases.items():
        populated.restore()
        before, old_runtime = road.user_files(), pointed(road, "active-runtime.txt")
        old_app = pointed(road, "active-app.txt")
        damage()
        outcome = runner.run("installer")
        found = ([] if outcome.status == 0 else [f"ended with {outcome.status}"]) + outcome.faults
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
            expected_line = f"active-app.txt no nombra una versión existente; se toma {road.win(old_app)}: "
        if expected_line not in log.read_bytes().decode("utf-8"):
            found.append("the log does not say what was recovered")
        if (road.root / "active-app.txt.new").exists():
            found.append("active-app.txt.new is still there")
        print(f"starting state {name}: {'; '.join(found) or 'all held'}", flush=True)
        failures += bool(found)
    return failures


def must_end_well(outcome):
    assert outcome.status == 0 and not outcome.faults, f"{outcome.status}: {outcome.faults} ({outcome.said})"


def serve_php(road, build):
    """A PHP archive laid out as the official one (the stand-in as php.exe) on the loopback
    HTTPS server, its test CA trusted in this prefix; the installer's test build fetches it."""
    fixture = build / "https-fixture"
    ports = (fixture / "state").read_text().split()
    archive = fixture / "www" / f"crash-php-{os.getpid()}.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as php:
        php.write(build / "tests/stubs/php-standin.exe", "php.exe")
        php.writestr("ext/php_curl.dll", b"dll")
    assert road.wine.run([build / "tests/trust_test_ca.exe", win(fixture / "ca.der")]) == 0
    road.wine.env["QD_CRASH_PHP_URL"] = f"https://127.0.0.1:{ports[0]}/files/{archive.name}"
    road.wine.env["QD_CRASH_PHP_SHA256"] = hashlib.sha256(archive.read_bytes()).hexdigest()
    return archive


class Start:
    """A starting state of the plan, put back before every run from the copy the fixture kept."""

    def __init__(self, road, spec, kept, before):
        self.road, self.spec, self.kept = road, spec, kept
        self.name, self.program, self.kind, self.matters = spec.name, spec.program, spec.kind, spec.matters
        self.before = before
        self.holders = []

    def restore(self):
        road = self.road
        self.release_launcher()
        road.stop_servers()
        shutil.rmtree(road.home, ignore_errors=True)
        shutil.copytree(self.kept, road.home, symlinks=True)
        place_legacy(road, has_legacy(self.spec))
        if self.spec.running_launcher:
            self.hold_launcher()

    def hold_launcher(self):
        """The launcher's file running, as a user's open launcher would: Windows lets it be
        renamed, never replaced."""
        road = self.road
        stop = Path(str(road.work / "holder.txt") + ".stop")
        stop.unlink(missing_ok=True)
        self.holders.append(road.wine.start([road.win(road.root / "Quilvera Do.exe"), win(road.work / "holder.txt")]))
        wait_for(road.launcher_running, 30, "the running launcher")

    def release_launcher(self):
        for process in self.holders:
            Path(str(self.road.work / "holder.txt") + ".stop").write_text("")
            process.wait(timeout=30)
        self.holders.clear()


def place_legacy(road, present):
    """The older installation is there for the states that have it, and away for the others."""
    aside = road.legacy.with_name("Quilvera Do.aside")
    if present and aside.exists():
        aside.rename(road.legacy)
    elif not present and road.legacy.exists():
        road.legacy.rename(aside)


# --- the starting states --------------------------------------------------------------------
#
# One row per starting state. A state is made once, by the fixture, from its `base` (None: the
# machine as prepared, the older installation in C:\Quilvera Do) and its `change` (a function of
# the road and the build that turns the base into this state; the base is put back first). Each
# row is a ctest test of its own, road_crash_points.<id> (or several, see `parts`). Rows are
# planned in this order: a point exercised by an earlier row is not exercised again unless
# `matters` says it matters here.
#
#   kind      what the crash checks expect: "installed" (an installation the run starts from),
#             "new" (a migration or a first installation), "removal", "reinstall"
#   program   "installer" or "removal": the program stopped at each point
#   legacy    whether the older installation is there (None: as in the base)
#   launch    its normal run also starts the launcher, which must open the application
#   own_files the change ran programs that moved the user's files: they are read after it
#             (otherwise they are the base's, and only what must never be missing is read again)
#   running_launcher  the launcher's file is held running through every run
#   parts     the state's points are shared out among this many tests, road_crash_points.<id>.<n>
#             (for the states with many points, so that no one test holds up the end of a run)

def never(key):
    return False


@dataclass
class StartingState:
    id: str
    name: str
    base: str | None
    change: Callable = lambda road, build: None
    kind: str = "installed"
    program: str = "installer"
    matters: Callable = never
    legacy: bool | None = None
    launch: bool = False
    own_files: bool = False
    running_launcher: bool = False
    parts: int = 1


def update_of_a_populated_profile(road, build):
    must_end_well(Runner(road).run("installer"))
    populate_storage(road.app_dir() / "storage")
    (road.root / "version.txt").write_bytes(OLD_STAMP)


def installed_with_the_removal_build(road, build):
    """The removal of the populated installation, its own test build in place of the removal
    program that the installer deployed."""
    must_end_well(Runner(road).run("installer"))
    shutil.copy(build / "tests/e2e/crash_uninstaller.exe", road.root / REMOVAL)


def changed_in_place(road, build):
    """A second update carried the storage into a new version beside the first, and the user then
    corrected one invoice in place: the old version and the active one differ in that file."""
    must_end_well(Runner(road).run("installer"))
    (road.app_dir() / "storage/cfdi/2025/enero/factura-A001.xml").write_text(
        '<cfdi:Comprobante Folio="A001" Total="116.00"/>\n')
    (road.root / "version.txt").write_bytes(OLD_STAMP)


def with_the_removal_build(road, build):
    shutil.copy(build / "tests/e2e/crash_uninstaller.exe", road.root / REMOVAL)


def started_version_left(road, build):
    """A run stopped by a power cut while it wrote its version: the folder, marked "started",
    that the next run takes away before anything else."""
    left = road.root / f"versions/app-v{VERSION}-20200101-000000"
    (left / "assets").mkdir(parents=True)
    (left / "lib.php").write_text("<?php\n")
    (left / "assets/app.css").write_text("body{}\n")
    (road.root / f"versions/app-v{VERSION}-20200101-000000.state").write_bytes(b"started\r\n")


def removed(road, build):
    must_end_well(Runner(road).run("removal"))


def stale_parts(road, build):
    # Stopped backups of both kinds: a run after a stopped migration meets the legacy one.
    for name in (ARCHIVE, LEGACY_ARCHIVE):
        (road.documents / "Respaldos" / (name + "20200101-000000.zip.part")).write_bytes(b"PK\x03\x04 cortado")


def new_pairs(road, build):
    root = road.root
    (root / "data.new/adjuntos").mkdir(parents=True)
    (root / "data.new/adjuntos/factura-0001.xml").write_text("<cfdi:Compro")
    (root / "secure.new").mkdir()
    (root / "secure.new/licencia.lic.new").write_text("QD-")


def runtime_copy_stopped(road, build):
    (road.root / f"runtime/php-v{VERSION}-migrado").mkdir(parents=True)
    (road.root / f"runtime/php-v{VERSION}-migrado/php.exe.new").write_bytes(b"MZ")


def download_stopped(road, build):
    temp = road.home / "AppData/Local/Temp"
    (road.root / f"runtime/php-v{VERSION}").mkdir(parents=True)
    temp.mkdir(parents=True, exist_ok=True)
    (temp / f"QuilveraDo-php-{VERSION}.zip.part").write_bytes(b"PK\x03\x04")


STATES = [
    # Its normal run starts the launcher too, which must open the application.
    StartingState("update", "update", "migration", update_of_a_populated_profile, own_files=True, launch=True,
                  parts=2),
    StartingState("migration", "migration", None, kind="new", own_files=True),
    StartingState("from_scratch", "from scratch", None, kind="new", legacy=False, own_files=True),
    # Its archive is made by the installer's own code, stopped at again here: what the removal
    # does next differs.
    StartingState("removal", "removal", "update", installed_with_the_removal_build, kind="removal",
                  program="removal", matters=lambda key: key.startswith(("archive-", "archived")), own_files=True,
                  parts=2),
    # The installation after a whole removal, which carries the storage kept beside data and
    # secure into its version and then removes it. Every point of its own: the update's
    # exercised the same names with another source.
    StartingState("reinstall", "reinstall after a removal", "removal", removed, kind="reinstall",
                  matters=lambda key: True, own_files=True, parts=2),
    # The old version and the active one differ in one file's bytes: every stop of an update, and
    # of a removal then the installation after it, must leave the newest bytes the user's.
    StartingState("changed_in_place", "an invoice changed in place since the last update", "update",
                  changed_in_place, own_files=True,
                  matters=lambda key: key.split(":", 1)[0] in ("archive-written", "archive-renamed", "tree-written",
                                                               "storage-carried", "version-complete")
                  or key.endswith("active-app.txt")),
    StartingState("removal_changed_in_place", "removal after an invoice changed in place", "changed_in_place",
                  with_the_removal_build, kind="removal", program="removal", own_files=True,
                  matters=lambda key: key.startswith(("storage-", "removed", "deleted", "pointer"))),
    # What a stopped run left: every run after a crash in a version's tree meets it again.
    StartingState("started_left", "a version a stopped run left started", "update", started_version_left,
                  matters=lambda key: key.startswith(("deleted", "started-version-removed"))),
    StartingState("lost_active_app", "lost active-app.txt", "update",
                  lambda road, build: (road.root / "active-app.txt").unlink(),
                  matters=lambda key: key.split(":", 1)[0] in ("archive-written", "archive-renamed", "tree-written",
                                                               "storage-carried") or key.endswith("active-app.txt")),
    StartingState("lost_active_runtime", "lost active-runtime.txt", "update",
                  lambda road, build: (road.root / "active-runtime.txt").unlink()),
    StartingState("stale_part", "stale backup part", "update", stale_parts,
                  matters=lambda key: key.startswith("archive-")),
    StartingState("launcher_aside", "launcher left aside", "update",
                  lambda road, build: shutil.copy(road.root / "Quilvera Do.exe", road.root / "Quilvera Do.exe.1.old")),
    StartingState("new_pairs", "stopped migration's .new pairs", "migration", new_pairs, kind="new",
                  matters=lambda key: key.startswith("pair-")),
    StartingState("runtime_copy", "stopped runtime copy", "migration", runtime_copy_stopped, kind="new"),
    StartingState("download", "stopped download", "from_scratch", download_stopped, kind="new"),
    # A launcher running (any program started from its file) while the installer replaces it.
    StartingState("running_launcher", "running launcher", "update",
                  lambda road, build: shutil.copy(build / "tests/e2e/box_reader.exe", road.root / "Quilvera Do.exe"),
                  matters=lambda key: "Quilvera Do.exe" in key or key.startswith("launcher-aside"),
                  running_launcher=True),
]
# Not a row: the states of an older installer's stop, each checked by one normal run.
LOST_POINTERS = "lost_pointers"


def spec_of(state_id):
    return next(spec for spec in STATES if spec.id == state_id)


def has_legacy(spec):
    if spec.legacy is not None:
        return spec.legacy
    return has_legacy(spec_of(spec.base)) if spec.base else True


# --- the fixture: the machine, every starting state and the plan, made once ------------------

def fixture_dir(build):
    return build / "crash" / "states"


def snapshot_to_json(road, before):
    return dict(before, app=before["app"].relative_to(road.root).as_posix() if before["app"] else None)


def snapshot_from_json(road, saved):
    return dict(saved, app=road.root / saved["app"] if saved["app"] else None)


def never_missing_now(road, before):
    return dict(before, present=[name for name in NEVER_MISSING if (road.root / name).exists()],
                launcher=digest(road.root / "Quilvera Do.exe"))


class Machine:
    """A Wine prefix and a scratch user of their own below build/crash/WHERE: for the fixture,
    prepared; for a state's test, a copy of the fixture's prefix (its system files linked, not
    copied). The user's files lie behind drive Q: in both, so that every run sees the same
    Windows paths."""

    def __init__(self, build, where, prefix_from=None):
        work = build / "crash" / where
        if prefix_from:
            shutil.rmtree(work, ignore_errors=True)
            copy_prefix(prefix_from, work / "prefix")
        self.wine = Wine(work / "prefix", screen=False)
        for proxy in ("HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "https_proxy", "http_proxy", "no_proxy"):
            self.wine.env.pop(proxy, None)
        self.road = Road(self.wine, work / "run", build, real_php=False, drive="q")
        self.php_archive = None
        if prefix_from:
            self.road.records.mkdir(parents=True)
            self.road.map_drive()

    def close(self):
        self.road.stop_servers()
        self.wine.stop()
        if self.php_archive:
            self.php_archive.unlink(missing_ok=True)


# System files that no run changes: shared between the prefixes by hard links.
SHARED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".nls", ".ttf", ".fon", ".mui",
                   ".ax", ".ds", ".msstyles", ".vxd")


def copy_prefix(source, target):
    def link_or_copy(source_file, target_file):
        if "/drive_c/windows/" in source_file and source_file.lower().endswith(SHARED_SUFFIXES):
            os.link(source_file, target_file)
        else:
            shutil.copy2(source_file, target_file)
    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)


def make_fixture(build):
    """The machine, every starting state kept aside, and the plan: the listing run of each state
    (and for the removal, the installer after it), the state each leaves, and the points each
    state's test exercises."""
    where = fixture_dir(build)
    shutil.rmtree(where, ignore_errors=True)
    machine = Machine(build, "states")
    road, failures = machine.road, 0
    try:
        road.prepare()
        shutil.copy(build / "tests/e2e/crash_installer.exe", road.downloads / INSTALLER_NAME)
        machine.php_archive = serve_php(road, build)
        # A legacy data file whose path passes 300 characters once it is in the per-user root.
        legacy_data = road.legacy / "versions/app-v1.20.3/data"
        deep = deep_folder(legacy_data / "adjuntos", 265,
                           lambda path: "C:\\" + str(path.relative_to(machine.wine.drive_c)).replace("/", "\\"))
        deep.mkdir(parents=True)
        (deep / "factura-0002.xml").write_text('<cfdi:Comprobante Folio="0002"/>\n')
        shutil.copytree(road.home, where / "kept-machine", symlinks=True)

        starts = {}

        def make(spec):
            if spec.id in starts:
                return starts[spec.id]
            base = make(spec_of(spec.base)) if spec.base else None
            if base:
                base.restore()
            else:
                Start(road, spec, where / "kept-machine", None).restore()
            spec.change(road, build)
            before = user_snapshot(road) if spec.own_files else never_missing_now(road, base.before)
            kept = where / f"kept-{spec.id}"
            shutil.copytree(road.home, kept, symlinks=True)
            starts[spec.id] = Start(road, spec, kept, before)
            return starts[spec.id]

        for spec in STATES:
            make(spec)

        plan, exercised, after_removal = {"states": {}}, set(), set()
        for spec in STATES:
            start = starts[spec.id]
            listing, problems, reference, finish = listing_run(road, start)
            after_removal.update(counted for _, counted in finish)
            print(f"{start.name}, normal run: {'; '.join(problems) or 'all held'}", flush=True)
            failures += bool(problems)
            named = classes(listing.reached)
            chosen = []
            for key, counted in named:
                if counted in [c for _, c in chosen] or (counted in exercised and not spec.matters(key)):
                    continue
                chosen.append((key, counted))
            exercised.update(counted for _, counted in chosen)
            plan["states"][spec.id] = {"before": snapshot_to_json(road, start.before), "reference": reference,
                                       "chosen": chosen, "counted as": dict(named)}
            print(f"{start.name}: {len(chosen)} points to exercise", flush=True)
        plan["exercised"] = sorted(exercised)
        # The installer's run after the removal's listing reaches points of its own.
        never = sorted(after_removal - exercised)
        if never:
            print(f"reached but never exercised: {', '.join(never)}", flush=True)
            failures += len(never)
        print(f"{len(exercised)} points to exercise", flush=True)
        for start in starts.values():
            start.release_launcher()
        place_legacy(road, True)
        (where / "plan.json").write_text(json.dumps(plan, ensure_ascii=False, indent=1), encoding="utf-8")
    finally:
        machine.close()
    return failures


def listing_run(road, start):
    """The normal run from `start` that lists the points it reaches, what went wrong in it, the
    state it leaves and, for a removal, the points that the installer's run after it reaches."""
    runner = Runner(road)
    start.restore()
    listing = runner.run(start.program, launch=start.spec.launch)
    problems = [] if listing.status == 0 else [f"ended with {listing.status} ({listing.said})"]
    problems += listing.faults
    if start.program == "removal":
        finish = runner.run("installer")
        problems += [] if finish.status == 0 else [f"the installer after it ended with {finish.status}"]
        problems += finish.faults
        if road.user_files()["storage"] != start.before["storage"]:
            problems.append("the reinstall does not start from the user's storage")
    problems += archives_lost(road, start.before["archives"])
    return listing, problems, state(road), classes(finish.reached) if start.program == "removal" else []


# --- a state's test: a crash run and a normal run at each point of its plan -----------------

def test_names():
    """Each state's test (the id, or for a state in parts, id.1, id.2…), then the lost pointers'."""
    names = []
    for spec in STATES:
        names += [spec.id] if spec.parts == 1 else [f"{spec.id}.{n}" for n in range(1, spec.parts + 1)]
    return names + [LOST_POINTERS]


def exercise(build, test_name):
    """The crash runs of one state's test: every point of its plan, or for a part, every
    parts-th of them."""
    state_id, _, part = test_name.partition(".")
    where = fixture_dir(build)
    plan = json.loads((where / "plan.json").read_text(encoding="utf-8"))
    planned = plan["states"][state_id]
    spec = spec_of(state_id)
    chosen = planned["chosen"][int(part) - 1::spec.parts] if part else planned["chosen"]
    machine = Machine(build, test_name, prefix_from=where / "prefix")
    road, failures = machine.road, 0
    try:
        machine.php_archive = serve_php(road, build)
        runner = Runner(road)
        start = Start(road, spec, where / f"kept-{state_id}", snapshot_from_json(road, planned["before"]))
        reference, counted_as, exercised = planned["reference"], planned["counted as"], set(plan["exercised"])
        reached = set()
        for key, counted in chosen:
            start.restore()
            crash = runner.run(start.program, point=key)
            after_crash = [] if crash.status == CRASHED else [f"the crash run ended with {crash.status}, not at the "
                                                             f"point ({crash.said})"]
            after_crash += crash.faults + crash_problems(road, start, key)
            kept = archives_now(road)
            normal = runner.run("installer")
            after_run = after_run_problems(road, start, normal, reference) + archives_lost(road, kept)
            for run in (crash, normal):
                reached.update(counted_as.get(k) or c for k, c in classes(run.reached))
            label = key if counted == key else f"{key} (for {counted})"
            print(f"{start.name}, {label}: after the crash: {'; '.join(after_crash) or 'all held'}; "
                  f"after the normal run: {'; '.join(after_run) or 'all held'}", flush=True)
            failures += bool(after_crash or after_run)
        never = sorted(reached - exercised)
        if never:
            print(f"reached but never exercised: {', '.join(never)}", flush=True)
            failures += len(never)
        print(f"{start.name}: {len(chosen)} points exercised", flush=True)
        start.release_launcher()
    finally:
        machine.close()
    return failures


def check_lost_pointers(build):
    where = fixture_dir(build)
    plan = json.loads((where / "plan.json").read_text(encoding="utf-8"))
    machine = Machine(build, LOST_POINTERS, prefix_from=where / "prefix")
    try:
        road = machine.road
        update = Start(road, spec_of("update"), where / "kept-update",
                       snapshot_from_json(road, plan["states"]["update"]["before"]))
        return lost_pointer_states(road, Runner(road), update)
    finally:
        machine.close()


def main():
    if sys.argv[1:] == ["--states"]:
        print(";".join(test_names()))
        return
    build, what = Path(sys.argv[1]).resolve(), sys.argv[2]
    if what == "fixture":
        failures = make_fixture(build)
    elif what == LOST_POINTERS:
        failures = check_lost_pointers(build)
    else:
        failures = exercise(build, what)
    print(f"{failures} crash points or starting states with a fault")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
