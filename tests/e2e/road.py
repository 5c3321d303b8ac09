"""The whole road under Wine, as a user would travel it: a PC with the older machine-wide
installation in C:\\Quilvera Do; the real installer run from Downloads (migration), its
message boxes read from the virtual screen and answered; the launcher it starts; a launch
from the shortcut that reuses the server; a repair; an update. With real PHP (Debian's) behind
the php.exe stand-in and headless Chromium behind the msedge.exe stand-in, the application
answers and the front page is kept as a screenshot; in a real browser session, the credential
stays with its server (tests/e2e/credential.py).

    python3 road.py BUILD_DIR [--show]

--show prints what a user would have seen. Exits with 0 when every check held."""

import hashlib
import os
import signal
import sqlite3
import sys
import time
import urllib.error
from pathlib import Path

from credential import Squatters, credential_leg, ipv6_leg, twin_loss_leg
from removal import removal_leg
from road_support import (HERE, await_closed_files, LIVE_FILES, VERSION, BoxReader, Checks, Road, app_files_match, Wine, backups_pass_unzip, tree_digest,
                          app_address, local_get, win, zip_members)

TITLE = f"Quilvéra Do v{VERSION}"
KEPT = "\n\nSe conservaron los datos, la licencia, los sellos y la configuración."
check = Checks()


def completion(mode, road):
    return f"{mode} COMPLETADA.\n\nQuilvéra Do se instalará por usuario en:\n{win(road.root)}{KEPT}"


def install(road, name, mode, edge_count):
    reader = BoxReader(road, name)
    started = time.monotonic()
    status = road.run_installer()
    road.wait_for_edge(edge_count)
    boxes = reader.finish()
    check(status == 0, f"{name}: the installer ended with status 0")
    check([(b["title"], b["text"], b["icon"]) for b in boxes] == [(TITLE, completion(mode, road), "information")],
          f"{name}: one box, the completion box of {mode}, with the information icon", boxes)
    log = (road.root / f"logs/instalacion-v{VERSION}.log").read_bytes().decode("utf-8")
    check(f" Modo: {mode}\r\n" in log and log.endswith(" Instalación completada\r\n"),
          f"{name}: the log names the mode and ends with the completion", log)
    check((road.root / "version.txt").read_bytes() == f"{VERSION}\r\n".encode(), f"{name}: version.txt is stamped")
    return boxes, time.monotonic() - started


def server_run(road, twins=False):
    """The servers the launcher started on 127.0.0.1, or with `twins` their twins on ::1."""
    runs = [dict(r) | {"argv": [v for k, v in r if k == "argv"], "env": [v for k, v in r if k == "env"]}
            for r in road.php_runs()]
    return [run for run in runs if "-S" in run["argv"]
            and run["argv"][run["argv"].index("-S") + 1].startswith("[::1]") == twins]


def status_of(port, target):
    """The status of one GET on the loopback address, whatever it is."""
    try:
        local_get(port, target)
        return 200
    except urllib.error.HTTPError as error:
        return error.code


def end_linux_twin(port):
    """Ends the Linux PHP that serves our twin on [::1]:port, as a crash would, and waits until
    it has let go of the port."""
    import subprocess
    pids = subprocess.run(["pgrep", "-f", rf"php -S \[::1\]:{port} "], capture_output=True, text=True).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGTERM)
        except ProcessLookupError:
            pass
    await_closed_files(pids)


def env_value(run, name):
    return next((entry.split("=", 1)[1] for entry in run["env"] if entry.upper().startswith(name + "=")), None)


def check_front_page(road, opening, name):
    """What the browser stand-in saw at its `opening`-th start: the page's text and a screenshot."""
    page = (road.records / f"front-page-{opening}.html").read_text(encoding="utf-8")
    check(f"Versión {VERSION}" in page and "La base de datos funciona correctamente." in page,
          f"{name}: the front page in the browser shows the version and that the database works")
    screenshot = road.records / f"front-page-{opening}.png"
    check(screenshot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", f"{name}: the front page's screenshot was taken")
    return screenshot


def main():
    build = Path(sys.argv[1]).resolve()
    show = "--show" in sys.argv
    work = build / "road"
    wine = Wine(work / "prefix", screen=True)
    road = Road(wine, work / "run", build, real_php=True)
    try:
        road.prepare()
        legacy_app = road.legacy / "versions/app-v1.20.3"
        legacy_before = {part: tree_digest(path) for part, path in
                         (("data", legacy_app / "data"), ("secure", road.legacy / "secure"),
                          ("storage", legacy_app / "storage"))}

        # 1. Migration from the machine-wide layout.
        boxes, seconds = install(road, "migration", "MIGRACIÓN Y ACTUALIZACIÓN", 1)
        shown = [("migración", boxes)]
        archives = backups_pass_unzip(road.documents)
        names = [a.name for a in archives]
        check(len(archives) == 1 and names[0].startswith("Instalador_Pre_Migracion_"),
              "migration: the legacy backup is in Respaldos and passes unzip -t (nothing per-user yet)", names)
        members = zip_members(archives[0])
        for part, digests in legacy_before.items():
            for name, digest in digests.items():
                if digest != "dir":
                    check(hashlib.sha256(members[f"{part}/{name}"]).hexdigest() == digest,
                          f"migration: the backup holds {part}/{name} byte for byte")
        check({p: tree_digest(path) for p, path in (("data", legacy_app / "data"), ("secure", road.legacy / "secure"),
                                                    ("storage", legacy_app / "storage"))} == legacy_before,
              "migration: the legacy root was only read")
        app_dir = road.app_dir()
        check(app_dir.name.startswith(f"app-v{VERSION}-") and app_files_match(app_dir),
              "migration: a new version directory holds the application tree byte for byte")
        # The tree's own storage folder is there first, so the legacy storage is not merged into
        # it: the user finds it in the pre-migration archive (checked above).
        check(tree_digest(app_dir / "storage") == tree_digest(HERE.parents[1] / "app/storage"),
              "migration: the new version's storage is the tree's own; the legacy storage is in the archive")
        check(tree_digest(road.root / "secure") == legacy_before["secure"], "migration: secure migrated byte for byte")
        check({k: v for k, v in tree_digest(road.root / "data").items() if not k.endswith(".sqlite") and not k.endswith(LIVE_FILES)}
              == {k: v for k, v in legacy_before["data"].items() if not k.endswith(".sqlite")},
              "migration: data migrated byte for byte (the database is checked by its content)")
        database = sqlite3.connect(road.root / "data/quilvera_do.sqlite")
        invoices = database.execute("SELECT * FROM facturas ORDER BY folio").fetchall()
        schema = database.execute("SELECT MAX(version) FROM schema_migrations").fetchone()[0]
        database.close()
        check(invoices == [("0001", "Panadería Núñez", 116000), ("0002", "Ferretería Peña", 5800)],
              "migration: the user's invoices are in the migrated database")
        check(schema == 1232, "the first request brought the migrated database to the current schema", schema)
        runtime = road.runtime_dir()
        check(runtime.name == f"php-v{VERSION}-migrado" and (runtime / "php.ini").exists() and (runtime / "cacert.pem").exists(),
              "migration: the legacy runtime was migrated, configured (php.ini, cacert.pem) and made active")
        check(len(road.php_runs()) > len(server_run(road)), "migration: the runtime was validated through php.exe")
        check((road.root / "Quilvera Do.exe").read_bytes()[:2] == b"MZ" and (road.root / f"Quilvera Do v{VERSION}.ico").exists()
              and (road.root / "Quilvera Do.ico").exists(), "the launcher and both icons are in the install root")
        shortcut = f"Quilvéra Do v{VERSION}.lnk"
        for folder in (road.desktop, road.programs):
            link = (folder / shortcut).read_bytes() if (folder / shortcut).exists() else b""
            # The working directory and icon are stored as UTF-16 texts; the target in the item
            # list, in whichever form the shell chose.
            check(win(road.root).encode("utf-16-le") in link and
                  win(road.root / f"Quilvera Do v{VERSION}.ico").encode("utf-16-le") in link and
                  any(form in link for form in (b"Quilvera Do.exe", "Quilvera Do.exe".encode("utf-16-le"))),
                  f"the shortcut in {folder.name} starts the launcher in the install root, with its icon")

        # The launcher that the installer started.
        servers = server_run(road)
        check(len(servers) == 1, "the launcher started one server", servers)
        server = servers[0]
        port = int((road.root / f"runtime/port-{VERSION}.txt").read_text())
        check(server["argv"][1:] == ["-c", f"{win(runtime)}\\php.ini", "-S", f"127.0.0.1:{port}", "-t", win(app_dir),
                                     f"{win(app_dir)}\\router.php"] and 8787 <= port <= 8810,
              "the server's command line: php.ini, the port of the port file, the document root and router", server["argv"])
        check(server["cwd"] == win(app_dir), "the server runs in the application directory", server["cwd"])
        twins = server_run(road, twins=True)
        check(len(twins) == 1 and twins[0]["argv"] == server["argv"][:4] + [f"[::1]:{port}"] + server["argv"][5:]
              and twins[0]["env"] == server["env"],
              "its twin on ::1: the same command line and environment, on the other loopback address", twins)
        expected_env = {"QUILVERA_DO_DATA_DIR": win(road.root / "data"), "QUILVERA_DO_DOCUMENTS": win(road.documents),
                        "QUILVERA_DO_CA_BUNDLE": f"{win(runtime)}\\cacert.pem", "QUILVERA_DO_SECURE_DIR": win(road.root / "secure")}
        check(all(env_value(server, k) == v for k, v in expected_env.items()), "the server's four variables",
              {k: env_value(server, k) for k in expected_env})
        key = env_value(server, "QUILVERA_DO_ACCESS_KEY") or ""
        check(len(key) == 64 and all(c in "0123456789abcdef" for c in key), "the server's fifth variable: its access key", key)
        health = local_get(port, "/health.php")
        check(f'"version":"{VERSION}"' in health and '"database":"ok"' in health and '"schema":1232' in health,
              "the real PHP answers the health check as this version, database ok", health)
        check(status_of(port, "/") == 403, "without the key the application is closed to anyone else on the PC")
        screenshot = check_front_page(road, 1, "migration")
        # Whatever address the launcher chose, the credential it leads to must stay with its server.
        credential_leg(check, road.edge_runs()[0].split("\t")[0].removeprefix("--app="), "migration")
        check(road.edge_runs() == [f"--app={app_address(port, key)}\t--start-maximized"],
              "the browser was opened on the application's address, under the server's own name, with the key",
              road.edge_runs())

        # 2. From the shortcut: the server is reused, only the browser opens.
        reader = BoxReader(road, "shortcut")
        check(road.run_launcher() == 0, "the launcher from its shortcut ended with status 0")
        road.wait_for_edge(2)
        check(reader.finish() == [], "the second launch shows no box")
        check(len(server_run(road)) == 1, "the second launch reused the server and started nothing")
        check(road.edge_runs()[1] == road.edge_runs()[0], "the second launch opened the same address")
        check_front_page(road, 2, "shortcut")

        # 3. Repair, then 4. an update (the stamp of an older version, as that version left it).
        for number, (name, mode) in enumerate((("repair", "REPARACIÓN"), ("update", "ACTUALIZACIÓN")), start=3):
            if name == "update":
                (road.root / "version.txt").write_bytes(b"1.26.5\r\n")
            before, old_app = road.user_files(), road.app_dir()
            servers_before = server_run(road)
            boxes, _ = install(road, name, mode, number)
            shown.append((name, boxes))
            check(road.user_files() == before, f"{name}: data, secure and storage byte for byte as before")
            check(road.app_dir() != old_app and app_files_match(road.app_dir()), f"{name}: a new complete version directory is active")
            log = (road.root / f"logs/instalacion-v{VERSION}.log").read_bytes().decode("utf-8")
            this_run = log[log.rindex("===== Inicio ====="):]
            stopped = f" Servidor local detenido: proceso {servers_before[-1]['pid']}\r\n"
            check(stopped in this_run and this_run.index(stopped) < this_run.index(" Respaldo: "),
                  f"{name}: the running server was ended before the backup read the database", this_run)
            servers = server_run(road)
            port = int((road.root / f"runtime/port-{VERSION}.txt").read_text())
            key = env_value(servers[-1], "QUILVERA_DO_ACCESS_KEY") or ""
            check(len(servers) == len(servers_before) + 1 and key != env_value(servers_before[-1], "QUILVERA_DO_ACCESS_KEY")
                  and road.edge_runs()[-1] == f"--app={app_address(port, key)}\t--start-maximized",
                  f"{name}: the launcher it started a fresh server, with a new key, and opened the application")
            check_front_page(road, number, name)
            archives = backups_pass_unzip(road.documents)
            check(sum(a.name.startswith(f"Instalador_Pre_v{VERSION}_") for a in archives) == number - 2,
                  f"{name}: its backup is in Respaldos; every archive passes unzip -t", [a.name for a in archives])

        # 5. Removal from Settings > Apps, then an installation that finds the data (tests/e2e/removal.py).
        removal_leg(road, check, lambda: (install(road, "reinstall", "MIGRACIÓN Y ACTUALIZACIÓN", 5), check_front_page(road, 5, "reinstall")), shown)

        # 6. A stranger holds ::1 on every port of the range before a launch (the user's PHP
        # ended meanwhile): the pair goes elsewhere, and only ours is ever reached.
        road.stop_servers()
        squatters = Squatters(range(8787, 8811))
        try:
            opened = len(road.edge_runs())
            check(road.run_launcher() == 0, "ipv6: the launcher ended with status 0")
            road.wait_for_edge(opened + 1)
            ipv6_leg(check, road.edge_runs()[-1].split("\t")[0].removeprefix("--app="), squatters, "ipv6")
        finally:
            squatters.close()
        # Last, as it costs the pair its twin.
        twin_loss_leg(check, road.edge_runs()[-1].split("\t")[0].removeprefix("--app="), end_linux_twin, "ipv6")

        if show:
            print_what_a_user_saw(road, shown, port, screenshot, seconds)
    finally:
        road.stop_servers()
        wine.stop()
    print(f"{len(check.held)} checks held on the road")


def print_what_a_user_saw(road, shown, port, screenshot, seconds):
    print("=== What a user would have seen ===")
    for run, boxes in shown:
        for box in boxes:
            print(f"\n[{run}] box «{box['title']}» ({box['icon']}):")
            print("    " + box["text"].replace("\n", "\n    "))
    print(f"\nFrom the first double-click to the open application: {seconds:.1f} s under Wine.")
    print("\nInstall log:")
    for line in (road.root / f"logs/instalacion-v{VERSION}.log").read_text(encoding="utf-8").splitlines():
        print(f"    {line}")
    print("Shortcuts:")
    for folder in (road.desktop, road.programs):
        for link in sorted(folder.glob("*.lnk")):
            print(f"    {link}")
    print(f"Opened address: {road.edge_runs()[-1].split(chr(9))[0].removeprefix('--app=')} (browser runs: {len(road.edge_runs())})")
    print(f"Screenshot of the front page: {screenshot}")


if __name__ == "__main__":
    main()
