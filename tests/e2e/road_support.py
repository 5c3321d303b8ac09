"""The pieces of the road tests: a Wine prefix of their own (with a virtual screen when boxes
are to be read), a scratch user profile with the older machine-wide installation in the
prefix's C:\\Quilvera Do, runs of the real installer and launcher from inside that profile,
and readers for what the stand-ins recorded."""

import functools
import hashlib
import os
import platform
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import urllib.request
import zipfile
from pathlib import Path

VERSION = "1.26.6"
INSTALLER_NAME = f"QuilveraDo-Instalador-{VERSION}.exe"
HERE = Path(__file__).resolve().parent


# Wine without address randomisation: Debian's Wine has no preloader to take the fixed
# addresses a Windows process needs before randomisation may put something there, and a
# program would now and then die as it starts (see cmake/wine-run.sh.in).
WINE = ["setarch", platform.machine(), "--addr-no-randomize", "wine"]


def win(path):
    """The Windows path of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


def unescape(value):
    """Values as the stand-ins escape them (tests/stubs/standin_text.h)."""
    out, i = bytearray(), 0
    raw = value.encode("utf-8", "surrogateescape")
    while i < len(raw):
        c = raw[i:i + 1]
        if c != b"\\" or i + 1 == len(raw):
            out += c
            i += 1
            continue
        kind = raw[i + 1:i + 2]
        if kind == b"x" and i + 3 < len(raw):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
            continue
        out += {b"r": b"\r", b"n": b"\n", b"t": b"\t"}.get(kind, kind)
        i += 2
    return out.decode("utf-8", "replace")


def read_records(path, opening):
    """Records of `opening` ... "end" lines, as lists of (key, value)."""
    records, current = [], None
    if not Path(path).exists():
        return records
    for line in Path(path).read_text(encoding="utf-8", errors="surrogateescape").splitlines():
        if line == opening:
            current = []
        elif line == "end" and current is not None:
            records.append(current)
            current = None
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current.append((key, unescape(value)))
    return records


def tree_digest(root, skip=()):
    """Relative path -> SHA-256 of every file below root (directories as "dir")."""
    root, digests = Path(root), {}
    if not root.exists():
        return digests
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if any(relative.endswith(suffix) for suffix in skip):
            continue
        digests[relative] = "dir" if path.is_dir() else hashlib.sha256(path.read_bytes()).hexdigest()
    return digests


# SQLite's own companions of an open database change whenever the application reads it.
LIVE_FILES = (".sqlite-wal", ".sqlite-shm")


@functools.cache
def application_tree():
    """The application tree of this checkout, which no test changes, as digests."""
    return tree_digest(HERE.parents[1] / "app")


def app_files_match(app_dir):
    """The version directory holds the application tree byte for byte (storage aside)."""
    source = application_tree()
    installed = tree_digest(app_dir)
    return all(installed.get(name) == digest for name, digest in source.items() if not name.startswith("storage/"))


def app_address(port, key):
    """The address the launcher opens: the server's own name under .localhost, from its key."""
    host = hashlib.sha256(f"host:{key}".encode()).hexdigest()[:32]
    return f"http://quilvera-{host}.localhost:{port}/?clave={key}"


def local_get(port, target, host="127.0.0.1"):
    """One GET on the loopback address (or `host`, "[::1]"), never through a proxy of the environment."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    return opener.open(f"http://{host}:{port}{target}", timeout=10).read().decode("utf-8")


def windows_process(path):
    """The Linux pid of a running Windows program started from `path` (Wine names a process by
    its Windows path; a Linux path is taken through Z:), or None."""
    wanted = (path if isinstance(path, str) else win(path)).encode()
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "cmdline").read_bytes().split(b"\0")[0] == wanted:
                return int(entry.name)
        except OSError:
            pass
    return None


class Checks:
    """Named checks: the first that fails ends the run with its name and what was found; those
    that held are counted for the summary."""

    def __init__(self):
        self.held = []

    def __call__(self, condition, what, detail=""):
        if not condition:
            raise AssertionError(f"{what}\n{detail}")
        self.held.append(what)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(f"waited {seconds} s for {what}")


# Runs apart from the test (its own session, no parent in the test's process tree), so that
# it outlives a test killed at its time limit: it waits for the end of its input, which comes
# when the test ends in any way, then ends what the test started. Arguments: the prefix, the
# Xvfb pid (or 0) and a file naming files of pids to end (the Linux PHP servers).
GUARDIAN = r"""
cat >/dev/null
WINEPREFIX="$1" wineserver -k 2>/dev/null
if [ "$2" != 0 ] && grep -q Xvfb "/proc/$2/cmdline" 2>/dev/null; then kill "$2"; fi
if [ -f "$3" ]; then
    while read -r pids; do
        [ -f "$pids" ] && for pid in $(cat "$pids"); do
            grep -q php "/proc/$pid/cmdline" 2>/dev/null && kill "$pid"
        done
    done <"$3"
fi
"""


class Wine:
    """A prefix of the road's own, its wineserver kept running; with `screen`, under Xvfb, so
    that message boxes are real windows that wait for a click."""

    def __init__(self, prefix, screen):
        self.prefix = Path(prefix)
        # No Mono or Gecko (their installers would ask questions); no winemenubuilder (it would
        # copy the shortcuts the road makes into the Linux desktop's menus); our cscript.exe.
        # QD_WINEDEBUG: Wine's own messages for a run being looked into ("err+all").
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG=os.environ.get("QD_WINEDEBUG", "-all"),
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;cscript.exe=n")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DISPLAY", None)
        self.xvfb = None
        if screen:
            # Xvfb chooses a free display itself and names it once it accepts connections
            # (-displayfd): two runs can never take the same one. End of file: it ended.
            reader, writer = os.pipe()
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x900x24",
                                          "-nolisten", "tcp"], pass_fds=(writer,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(writer)
            with os.fdopen(reader) as named:
                display = named.readline().strip()
            if not display:
                self.xvfb.wait()
                raise RuntimeError(f"Xvfb did not start (status {self.xvfb.returncode})")
            self.env["DISPLAY"] = f":{display}"
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        self.guarded = self.prefix.parent / f"{self.prefix.name}-guarded-pids.txt"
        self.guarded.unlink(missing_ok=True)
        self.guardian = subprocess.Popen(
            ["setsid", "-f", "sh", "-c", GUARDIAN, "guardian", str(self.prefix),
             str(self.xvfb.pid if self.xvfb else 0), str(self.guarded)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        try:
            if not (self.prefix / "system.reg").exists():
                self.prefix.mkdir(parents=True, exist_ok=True)
                subprocess.run([*WINE, "wineboot", "-i"], env=self.env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The wineserver and Wine's services start here, with this display, outside any pipe.
            subprocess.run(["wineserver", "-p"], env=self.env, check=False)
            self.run(["cmd.exe", "/c", "exit"])
        except BaseException:
            self.stop()
            raise

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def run(self, arguments, timeout=600):
        """The program's exit status. What it and Wine wrote to the error output is kept in
        `errors` (a file, not a pipe: the programs it starts may hold their copy of it open)."""
        with tempfile.TemporaryFile() as errors:
            status = subprocess.run([*WINE, *map(str, arguments)], env=self.env, timeout=timeout,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors).returncode
            errors.seek(0)
            self.errors = errors.read().decode("utf-8", "replace")
        return status

    def start(self, arguments):
        return subprocess.Popen([*WINE, *map(str, arguments)], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def guard_pids(self, pid_file):
        """The pids that `pid_file` will list are ended with the test, however it ends."""
        with open(self.guarded, "a", encoding="utf-8") as guarded:
            guarded.write(f"{pid_file}\n")

    def set_registry(self, key, name, value, kind="REG_SZ"):
        assert self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"]) == 0

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        self.guardian.stdin.close()  # nothing left for it to end
        self.guardian.wait()


class BoxReader:
    """box_reader.exe on the virtual screen for the life of one program run; with `answer`
    ("yes" or "no"), questions get that answer instead of their first button."""

    def __init__(self, road, name, answer=None):
        self.path = road.records / f"boxes-{name}.txt"
        self.process = road.wine.start([road.build / "tests/e2e/box_reader.exe", win(self.path)]
                                       + ([answer] if answer else []))

    def finish(self):
        Path(str(self.path) + ".stop").write_text("")
        self.process.wait(timeout=30)
        return [dict(record) for record in read_records(self.path, "box")]


class Road:
    """A scratch user in a prefix: their profile, the older installation in C:\\Quilvera Do,
    the stand-ins, and runs of the real programs as that user would start them."""

    def __init__(self, wine, work, build, real_php, drive=None):
        self.wine, self.work, self.build = wine, Path(work), Path(build)
        # With `drive` ("q"), the user's files are reached through a drive letter of the prefix
        # that names `work`: every run then sees the same Windows paths, wherever `work` lies.
        self.drive = drive
        self.home = self.work / "home"
        self.root = self.home / "AppData/Local/Norvaly/QuilveraDo"
        self.documents = self.home / "Documents/Quilvera Do"
        self.desktop = self.home / "Desktop"
        self.programs = self.home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
        self.downloads = self.home / "Downloads"
        self.legacy = wine.drive_c / "Quilvera Do"
        self.records = self.work / "records"
        self.in_profile = self.build / "tests/e2e/in_profile.exe"
        wine.env["QD_ROAD_DIR"] = str(self.records)
        if real_php:
            wine.env["QD_ROAD_SCREENSHOT"] = "1"
        self.real_php = real_php
        self.php_pids = self.records / "php-server.pids"
        self.php_standins = self.records / "php-server.standins"
        wine.guard_pids(self.php_pids)

    # --- the machine before the installer ---------------------------------------------------

    def prepare(self):
        for path in (self.work, self.legacy):
            shutil.rmtree(path, ignore_errors=True)
        for path in (self.records, self.downloads, self.desktop, self.programs):
            path.mkdir(parents=True)
        self.map_drive()
        shutil.copy(self.build.parent / "dist" / INSTALLER_NAME, self.downloads / INSTALLER_NAME)
        self.place_script_host()
        edge = self.home / "Program Files (x86)/Microsoft/Edge/Application"
        edge.mkdir(parents=True)
        shutil.copy(HERE / "msedge.sh", edge / "msedge.exe")
        os.chmod(edge / "msedge.exe", 0o755)
        self.make_legacy()

    def map_drive(self):
        if self.drive:
            link = self.wine.prefix / "dosdevices" / f"{self.drive}:"
            link.unlink(missing_ok=True)
            link.symlink_to(self.work)

    def win(self, path):
        """The Windows path of `path` as the programs of this road see it."""
        if self.drive and Path(path).is_relative_to(self.work):
            relative = Path(path).relative_to(self.work)
            return f"{self.drive.upper()}:\\" + str(relative).replace("/", "\\").removeprefix(".")
        return win(path)

    def place_script_host(self):
        """Our cscript.exe in place of Wine's (which cannot name the programs folder), and the
        shell's desktop and programs folders inside the scratch profile."""
        system32 = self.wine.drive_c / "windows/system32"
        shutil.copy(self.build / "tests/stubs/cscript.exe", system32 / "cscript.exe")
        self.wine.set_registry(r"HKCU\Software\Wine\DllOverrides", "cscript.exe", "native")
        folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
        self.wine.set_registry(folders, "Desktop", self.win(self.desktop), "REG_EXPAND_SZ")
        self.wine.set_registry(folders, "Programs", self.win(self.programs), "REG_EXPAND_SZ")

    def make_legacy(self):
        """The older machine-wide installation: its application directory named by a legacy
        active-app.txt, with data (a real database of the application) and storage; secure
        beside it; and its runtime, whose php.exe is the stand-in."""
        app = self.legacy / "versions/app-v1.20.3"
        (app / "storage/logs").mkdir(parents=True)
        (app / "data/adjuntos").mkdir(parents=True)
        (self.legacy / "secure").mkdir(parents=True)
        (app / "index.php").write_text("<?php // versión anterior\n")
        (self.legacy / "active-app.txt").write_bytes(b"versions\\app-v1.20.3\r\n")
        (app / "storage/logs/app-2025-11.log").write_text("2025-11-03 inicio de sesión\n")
        (app / "storage/plantilla nómina.xlsx").write_bytes(os.urandom(3000))
        (app / "data/adjuntos/factura-0001.xml").write_text('<cfdi:Comprobante Folio="0001"/>\n')
        (self.legacy / "secure/CSD_Empresa.key").write_bytes(os.urandom(1218))
        (self.legacy / "secure/licencia.lic").write_text("QD-2025-ACME-0042\n")
        database = sqlite3.connect(app / "data/quilvera_do.sqlite")
        # An older version's schema log (the application's own table) and the user's invoices.
        database.executescript("""
            CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL,
                                            applied_at TEXT NOT NULL);
            INSERT INTO schema_migrations VALUES (1150, 'Registro de niveles del esquema', '2025-01-10 10:00:00'),
                                                 (1210, 'Nivel de esquema sin tablas en esta versión', '2025-06-01 12:00:00');
            CREATE TABLE facturas (folio TEXT PRIMARY KEY, cliente TEXT NOT NULL, total_centavos INTEGER NOT NULL);
            INSERT INTO facturas VALUES ('0001', 'Panadería Núñez', 116000), ('0002', 'Ferretería Peña', 5800);
        """)
        database.commit()
        database.close()
        runtime = self.legacy / "runtime/php"
        runtime.mkdir(parents=True)
        shutil.copy(self.build / "tests/stubs/php-standin.exe", runtime / "php.exe")
        if self.real_php:
            (runtime / "php-standin-server.txt").write_text(f"linux {win(HERE / 'php-server.sh')}\n")

    # --- runs -------------------------------------------------------------------------------

    def installer_path(self):
        return self.downloads / INSTALLER_NAME

    def run_installer(self):
        """The installer as a user double-clicks it in Downloads; returns when it has ended."""
        return self.wine.run([self.in_profile, self.win(self.home), self.win(self.downloads),
                              self.win(self.installer_path())])

    def start_installer(self):
        return self.wine.start([self.in_profile, self.win(self.home), self.win(self.downloads),
                                self.win(self.installer_path())])

    def run_launcher(self):
        """The launcher as its shortcut starts it: in the install root."""
        return self.wine.run([self.in_profile, self.win(self.home), self.win(self.root),
                              self.win(self.root / "Quilvera Do.exe")])

    def installer_pid(self):
        """The Linux process of the running installer, or None."""
        return windows_process(self.win(self.installer_path()))

    def launcher_running(self):
        return windows_process(self.win(self.root / "Quilvera Do.exe")) is not None

    def edge_runs(self):
        path = self.records / "edge-runs.txt"
        return path.read_text(encoding="utf-8").splitlines() if path.exists() else []

    def wait_for_edge(self, count, seconds=60):
        wait_for(lambda: len(self.edge_runs()) >= count, seconds, f"browser opening number {count}")
        if self.real_php:
            wait_for(lambda: (self.records / f"edge-done-{count}").exists(), 90, "the screenshot")

    def runtime_dir(self):
        return self.root / (self.root / "active-runtime.txt").read_text().strip().replace("\\", "/")

    def app_dir(self):
        return self.root / (self.root / "active-app.txt").read_text().strip().replace("\\", "/")

    def user_files(self):
        """The user's files as digests: data (SQLite's live companions aside), secure, and the
        storage of the active version."""
        return {"data": tree_digest(self.root / "data", LIVE_FILES), "secure": tree_digest(self.root / "secure"),
                "storage": tree_digest(self.app_dir() / "storage")}

    def php_runs(self):
        """What the php.exe stand-in recorded in the active runtime: (validation and server) runs."""
        return read_records(self.runtime_dir() / "php-standin-record.txt", "run")

    def stop_servers(self):
        """Ends the servers that the launchers started: the Linux PHPs and their php.exe stand-ins
        by their recorded pids (and waits until they have let go of their ports), stand-in
        servers (each of the pair) through their quit address."""
        # A user's server that has ended is gone whole: the php.exe stand-in that a launcher
        # recorded as well as the Linux PHP behind it. Left running, the stand-in would be a
        # server of ours that runs and listens nowhere, which no user ever meets.
        ended = []
        for pids, how in ((self.php_standins, signal.SIGKILL), (self.php_pids, signal.SIGTERM)):
            for pid in pids.read_text().split() if pids.exists() else []:
                if not is_php_process(pid):  # ended long ago, its number perhaps another's now
                    continue
                try:
                    os.kill(int(pid), how)
                    ended.append(pid)
                except ProcessLookupError:
                    pass
        # Ended means its ports are free: what runs next must not meet a PHP still on its way out.
        await_closed_files(ended)
        port_file = self.root / f"runtime/port-{VERSION}.txt"
        if port_file.exists() and not self.real_php:
            for host in ("127.0.0.1", "[::1]"):
                try:
                    local_get(int(port_file.read_text().strip()), "/standin-quit", host)
                except (OSError, ValueError):
                    pass


def is_php_process(pid):
    """Whether the process `pid` runs PHP, php-server.sh or a php.exe stand-in."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return b"php" in cmdline.read()
    except OSError:
        return False


def linux_process_closed_its_files(pid):
    """Whether the Linux process `pid` has closed its files (its sockets among them): it is gone,
    or a zombie. Its command line is no test of that: the kernel drops a process's memory, and
    with it what pgrep reads, a moment before it closes its files."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True


def await_closed_files(pids, seconds=10):
    """Waits, `seconds` at most, until each of the Linux processes `pids` has closed its files."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not all(linux_process_closed_its_files(pid) for pid in pids):
        time.sleep(0.1)


def backups_pass_unzip(documents):
    """Every archive under its final name in Respaldos, each checked by Info-ZIP."""
    archives = sorted((Path(documents) / "Respaldos").glob("*.zip"))
    for archive in archives:
        archive_passes_unzip(archive)
    return archives


def archive_passes_unzip(archive):
    result = subprocess.run(["unzip", "-tq", str(archive)], capture_output=True, text=True)
    assert result.returncode == 0, f"unzip -t {archive.name}: {result.stdout}{result.stderr}"


def zip_members(archive):
    with zipfile.ZipFile(archive) as zip:
        return {info.filename: zip.read(info) for info in zip.infolist() if not info.is_dir()}
