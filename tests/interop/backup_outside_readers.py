#!/usr/bin/env python3
"""The installer's backup, read by Python's zipfile and by Info-ZIP rather than by our reader.

    backup_outside_readers.py RUNNER ZIP_TOOL WORK_DIR

zip_tool backs up a profile holding names in Spanish and one that is plain ASCII; the archive
must then hold every file, under its name, with its bytes and CRC, as these readers see it. A
name that is not plain ASCII must carry the UTF-8 flag (bit 11): without it a reader takes
the name as code page 437, and "Año" comes out as "AÃ±o". Info-ZIP's `unzip -t` must pass it
and `zipinfo` must show the names as written.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

UTF8_FLAG = 0x800

# Path below the profile's QuilveraDo folder -> path in the archive, and the content.
FILES = {
    "data/quilvera_do.sqlite": ("data/quilvera_do.sqlite", b"SQLite format 3\0" + bytes(range(256)) * 40),
    "data/Año 2026/Factura ñandú.xml": ("data/Año 2026/Factura ñandú.xml", "<cfdi>José Pérez</cfdi>".encode()),
    "data/vacío.txt": ("data/vacío.txt", b""),
    "secure/sellos/csd.key": ("secure/sellos/csd.key", b"llave"),
    "versions/app-v1.26.5-x/storage/logotipo ñ.png": ("storage/logotipo ñ.png", b"\x89PNG\r\n"),
}


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def main():
    runner, tool, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    root = work / "perfil" / "QuilveraDo"
    for relative, (_, content) in FILES.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "active-app.txt").write_bytes(b"versions\\app-v1.26.5-x\r\n")

    done = subprocess.run([runner, tool, "backup", windows(work / "perfil")], capture_output=True)
    if done.returncode != 0:
        sys.exit(f"zip_tool backup ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
    archive = work / "perfil/Documents/Quilvera Do/Respaldos/Instalador_Pre_v1.26.6_20260214-093005.zip"

    failures = []
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        expected = sorted(name for name, _ in FILES.values())
        if sorted(names) != expected:
            failures.append(f"names {names}, expected {expected}")
        for info in infos:
            ascii_name = info.filename.isascii()
            flagged = bool(info.flag_bits & UTF8_FLAG)
            if flagged == ascii_name:
                failures.append(f"{info.filename!r}: UTF-8 flag {'set' if flagged else 'missing'}")
            if info.compress_type != zipfile.ZIP_DEFLATED:
                failures.append(f"{info.filename!r}: method {info.compress_type}")
        bad = z.testzip()
        if bad is not None:
            failures.append(f"CRC or data of {bad!r} wrong")
        for name, content in FILES.values():
            if name in names and z.read(name) != content:
                failures.append(f"{name!r}: other bytes")

    tested = subprocess.run(["unzip", "-tq", str(archive)], capture_output=True)
    if tested.returncode != 0:
        failures.append("unzip -t: " + tested.stdout.decode(errors="replace"))
    listed = subprocess.run(["unzip", "-Z1", str(archive)], capture_output=True, env={**os.environ, "LC_ALL": "C.UTF-8"})
    listed_names = sorted(listed.stdout.decode("utf-8", "replace").splitlines())
    if listed_names != sorted(name for name, _ in FILES.values()):
        failures.append(f"zipinfo lists {listed_names}")

    for failure in failures:
        print("FAILED:", failure)
    if failures:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"the backup's {len(FILES)} files read back whole by zipfile and Info-ZIP")
    return 0


if __name__ == "__main__":
    sys.exit(main())
