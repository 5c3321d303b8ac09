"""The removal under Wine, as a user starts it from Settings > Apps: the real removal program
in the install root, its boxes read from the virtual screen and answered. After an
installation (a migration from C:\\Quilvera Do, with the php.exe and msedge.exe stand-ins):

  - a removal whose final archive cannot be made removes nothing;
  - a removal answered "No" changes nothing;
  - a removal answered "Yes" keeps data, secure, the active storage and Documents byte for byte, adds an
    archive that passes unzip -t and holds the storage of every version, and leaves nothing else of the installation,
    its entry among the installed programs included;
  - an installation after it finds the data and opens the application.

    python3 removal.py BUILD_DIR

The road (road.py) takes the same removal as its last leg, with the real PHP: removal_leg()."""

import hashlib
import subprocess
import sys
from pathlib import Path

from road_support import (LIVE_FILES, VERSION, WINE, BoxReader, Checks, Road, Wine, backups_pass_unzip, tree_digest, win,
                          zip_members)

TITLE = f"Quilvéra Do v{VERSION}"
REMOVAL = "Desinstalar Quilvera Do.exe"
ENTRY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvalyGrupo.QuilveraDo"
YES_NO = "6,7"  # the control identifiers of a question's Yes and No buttons


def question(road):
    return ("¿Quitar Quilvéra Do de esta cuenta de usuario?\n\n"
            "Se quitarán el programa, sus versiones, el motor PHP, los accesos directos y su entrada en la "
            "lista de aplicaciones de Windows.\n\n"
            "Se conservan los datos, la licencia, los sellos, la configuración y los documentos. Antes de quitar "
            f"nada se guarda un respaldo de sus datos en:\n{win(road.documents)}\\Respaldos")


def removed(road, archive):
    return ("Quilvéra Do se quitó de esta cuenta de usuario: el programa, sus versiones, el motor PHP, los "
            "accesos directos y su entrada en la lista de aplicaciones.\n\n"
            f"Sus datos, la licencia, los sellos y la configuración se conservan en:\n{win(road.root)}\n\n"
            f"Sus documentos se conservan en:\n{win(road.documents)}\n\n"
            f"El respaldo final de sus datos está en:\n{win(archive)}")


def entry(road):
    """The installation's entry among the installed programs as `reg query` prints it, or None."""
    result = subprocess.run([*WINE, "reg", "query", ENTRY], env=road.wine.env, capture_output=True)
    return result.stdout if result.returncode == 0 else None


def everything(road):
    """What a removal could change: the install root, Documents and both shortcut folders."""
    return {name: tree_digest(path, LIVE_FILES) for name, path in
            (("root", road.root), ("documents", road.documents), ("desktop", road.desktop),
             ("programs", road.programs))}


def remove(road, name, answer, shown):
    """The removal program as Settings starts it, its question answered `answer`; its boxes
    are added to `shown` under `name`, and given as (title, text, icon, buttons)."""
    reader = BoxReader(road, name, answer)
    status = road.wine.run([road.in_profile, win(road.home), win(road.home), win(road.root / REMOVAL)])
    boxes = reader.finish()
    shown.append((name, boxes))
    return status, [(b["title"], b["text"], b["icon"], b.get("buttons")) for b in boxes]


def removal_without_archive(road, check, shown):
    """With the backups folder blocked by a file, the removal stops before removing anything."""
    road.stop_servers()
    # The removal's first act ends this user's server, and the server's record (its key among
    # it) goes with it: no user data, so the comparison starts without it.
    for record in (road.root / "runtime").glob("server-*.txt"):
        record.unlink()
    before, listed = everything(road), entry(road)
    backups = road.documents / "Respaldos"
    aside = road.documents / "Respaldos.aparte"
    backups.rename(aside)
    backups.write_text("un archivo donde va la carpeta de respaldos")
    try:
        status, boxes = remove(road, "removal-no-archive", "yes", shown)
    finally:
        backups.unlink()
        aside.rename(backups)
    check(status == 0 and len(boxes) == 2 and boxes[0] == (TITLE, question(road), "information", YES_NO)
          and boxes[1][0] == TITLE and boxes[1][2] == "error"
          and boxes[1][1].startswith("No se pudo guardar el respaldo final de sus datos. No se quitó nada.\n\n"),
          "removal without its archive: the question, then the error box", boxes)
    check(everything(road) == before and entry(road) == listed, "removal without its archive: nothing removed")


def removal_leg(road, check, reinstall, shown):
    """"No" changes nothing; "Yes" removes all but the user's data and says where it is; then
    `reinstall()` installs again, and the data is found. The boxes go to `shown`."""
    # The removal ends only the servers a launcher recorded: a Linux PHP behind the stand-in,
    # or a stand-in server of a launcher that records none, is ended here as a user would.
    road.stop_servers()
    # A file of the user's left in an older version's storage: every version folder goes, so
    # the final archive must hold it.
    older = Path("versions", "app-v1.26.5-20250101-080000", "storage", "facturas", "vieja.xml")
    (road.root / older).parent.mkdir(parents=True, exist_ok=True)
    (road.root / older).write_bytes(b"<cfdi:Comprobante/>")
    before, listed = everything(road), entry(road)
    # reg prints in the console's code page; the values themselves are proven by the C++ tests.
    check(listed is not None and f'\\{REMOVAL}"'.encode() in listed,
          "the installation is listed among the installed programs with its removal program", listed)

    status, boxes = remove(road, "removal-no", "no", shown)
    check(status == 0 and boxes == [(TITLE, question(road), "information", YES_NO)],
          "removal answered No: one question with Yes and No", boxes)
    check(everything(road) == before and entry(road) == listed, "removal answered No: nothing changed")

    data, secure = tree_digest(road.root / "data", LIVE_FILES), tree_digest(road.root / "secure")
    storage = tree_digest(road.app_dir() / "storage")
    archives_before = {a.name for a in backups_pass_unzip(road.documents)}
    status, boxes = remove(road, "removal-yes", "yes", shown)
    new = [a for a in backups_pass_unzip(road.documents) if a.name not in archives_before]
    check(len(new) == 1 and new[0].name.startswith(f"Instalador_Pre_v{VERSION}_"),
          "removal: one new archive in Respaldos, and every archive passes unzip -t", new)
    check(status == 0 and boxes == [(TITLE, question(road), "information", YES_NO),
                                    (TITLE, removed(road, new[0]), "information", boxes[-1][3])],
          "removal answered Yes: the question, then what went and where the data and its archive are", boxes)
    members = {name: hashlib.sha256(content).hexdigest() for name, content in zip_members(new[0]).items()}
    for part, digests in (("data", data), ("secure", secure), ("storage", storage)):
        wanted = {f"{part}/{name}": digest for name, digest in digests.items() if digest != "dir"}
        check(all(members.get(name) == digest for name, digest in wanted.items()),
              f"removal: the archive holds {part} byte for byte", sorted(set(wanted) - set(members)))
    check(members.get(older.as_posix()) == hashlib.sha256(b"<cfdi:Comprobante/>").hexdigest(),
          "removal: the archive holds an older version's storage too", sorted(members))
    # The storage the user worked in stays beside them, for the next installation to start from.
    users_own = any(name != ".htaccess" and digest != "dir" for name, digest in storage.items())
    check(sorted(path.name for path in road.root.iterdir()) == ["data", "launch.lock", "secure"] + (["storage"] if users_own else []),
          "removal: only data, secure, the storage the user worked in and the launch lock's file "
          "(which the removal holds) are left in the install root",
          sorted(p.name for p in road.root.iterdir()))
    check(not users_own or tree_digest(road.root / "storage") == storage,
          "removal: the active version's storage is kept byte for byte")
    check(tree_digest(road.root / "data", LIVE_FILES) == data and tree_digest(road.root / "secure") == secure,
          "removal: data and secure byte for byte")
    after = tree_digest(road.documents, LIVE_FILES)
    check({k: v for k, v in after.items() if not k.startswith(f"Respaldos/{new[0].name}")} == before["documents"],
          "removal: Documents byte for byte, the new archive aside")
    check(not [p for folder in (road.desktop, road.programs) for p in folder.glob("Quilv*.lnk")],
          "removal: no shortcut left on the desktop or in the Start menu")
    check(entry(road) is None, "removal: the entry among the installed programs is gone")
    aside = road.root.parent / f"{REMOVAL}.1.old"
    check(aside.exists() and not list((road.home / "AppData/Local/Temp").glob("*Desinstalar*")),
          "removal: the running removal program left the install root for the folder beside it")

    reinstall()
    check(tree_digest(road.root / "data", LIVE_FILES) == data and tree_digest(road.root / "secure") == secure,
          "install after removal: the kept data and secure are found and used as they are")
    check(tree_digest(road.app_dir() / "storage") == storage and not (road.root / "storage").exists(),
          "install after removal: the new version starts from the kept storage, which then leaves the root")
    check(entry(road) is not None, "install after removal: listed again")
    check(not aside.exists(), "install after removal: the removal program put aside is gone")


def main():
    build = Path(sys.argv[1]).resolve()
    work = build / "removal"
    wine = Wine(work / "prefix", screen=True)
    road = Road(wine, work / "run", build, real_php=False)
    check = Checks()

    def install(name, opening):
        reader = BoxReader(road, name)
        status = road.run_installer()
        road.wait_for_edge(opening)
        boxes = reader.finish()
        check(status == 0 and [b["icon"] for b in boxes] == ["information"] and
              boxes[0]["text"].endswith("Se conservaron los datos, la licencia, los sellos y la configuración."),
              f"{name}: the installer completed", boxes)

    try:
        road.prepare()
        install("install", 1)
        shown = []
        removal_without_archive(road, check, shown)
        removal_leg(road, check, lambda: install("install after removal", 2), shown)
    finally:
        road.stop_servers()
        wine.stop()
    print(f"{len(check.held)} checks held on the removal")


if __name__ == "__main__":
    main()
