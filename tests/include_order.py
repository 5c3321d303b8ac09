#!/usr/bin/env python3
"""The order of the shared libraries in common/: reads every #include of their sources and
fails when one crosses the order below, when their includes make a circle, when a file
outside a library's win/ half includes a header of the system, or when a library's CMake
target does not link exactly the libraries it includes.

    python3 tests/include_order.py [REPOSITORY]

Each library of common/ is a folder with its Win32 half in win/ inside it. A library may
include its own headers and those of the libraries ALLOWED names for it, nothing else: not a
library above it, not the programs (installer/, launcher/, uninstaller/) nor the tests.
"""

import pathlib
import re
import sys

# Each library and the libraries it may use: downwards only.
ALLOWED = {
    "base": [],
    "files": ["base"],
    "zip": ["base", "files"],
    "net": ["base", "files"],
    "process": ["base", "files"],
    "desktop": ["base", "files"],
    "install": ["base", "files", "zip", "net", "process", "desktop"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+\.h)>', re.MULTILINE)
# C headers that are no part of Windows, which any file may include: the rest (windows.h,
# winhttp.h, bcrypt.h, ...) belong to win/, where the Windows specifics live.
PORTABLE_C_HEADERS = {"zlib.h"}
SOURCES = (".h", ".cpp", ".h.in")
# Headers the build writes (configure_file) rather than the repository.
GENERATED = {"common/base/version.h": "common/base/version.h.in"}


def find_cycle(graph):
    """A circle in `graph` (node -> nodes) as a list of nodes, or None."""
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def library_of(path):
    """The library a repository path like common/zip/zip_reader.h belongs to, or None."""
    parts = path.split("/")
    return parts[1] if len(parts) >= 3 and parts[0] == "common" else None


def linked_libraries(cmake_text, lib):
    """The qd_* libraries that common/<lib>/CMakeLists.txt links qd_<lib> with."""
    linked = set()
    for call in re.finditer(r"target_link_libraries\(\s*qd_" + lib + r"\b([^)]*)\)", cmake_text):
        linked.update(re.findall(r"\bqd_(\w+)", call.group(1)))
    return linked


def check(root):
    problems = []
    common = root / "common"
    cycle = find_cycle(ALLOWED)
    if cycle:
        problems.append("the allowed order itself makes a circle: " + " -> ".join(cycle))
    for lib, uses in ALLOWED.items():
        for used in uses:
            if used not in ALLOWED:
                problems.append(f"{lib} may use {used}, which is no library")

    sources = {}
    for path in sorted(common.rglob("*")):
        if not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if not rel.endswith(SOURCES):
            continue
        lib = library_of(rel)
        if lib is None or lib not in ALLOWED:
            problems.append(f"{rel}: not inside a library of common/ ({', '.join(ALLOWED)})")
            continue
        inner = rel.split("/")[2:]
        if len(inner) > 2 or (len(inner) == 2 and inner[0] != "win"):
            problems.append(f"{rel}: a library holds its files and a win/ folder, nothing deeper")
        sources[rel] = (lib, path.read_text(encoding="utf-8"))
    for lib in ALLOWED:
        if not (common / lib).is_dir():
            problems.append(f"common/{lib}/ is missing")

    headers = set(sources) | set(GENERATED)
    library_graph = {lib: set() for lib in ALLOWED}
    header_graph = {}
    for rel, (lib, text) in sources.items():
        if "/win/" not in rel:
            for header in SYSTEM_INCLUDE.findall(text):
                if header not in PORTABLE_C_HEADERS:
                    problems.append(f"{rel}: includes <{header}> outside win/, where the calls "
                                    "to the system live")
        for target in INCLUDE.findall(text):
            top = target.split("/")[0]
            if top in ("installer", "launcher", "uninstaller", "tests", "bench", "app"):
                problems.append(f"{rel}: includes {target}: a library never uses the programs or the tests")
                continue
            if top != "common":
                continue
            if target not in headers:
                problems.append(f"{rel}: includes {target}, which is no header of common/")
                continue
            used = library_of(target)
            header_graph.setdefault(rel, set()).add(target)
            if used == lib:
                continue
            library_graph[lib].add(used)
            if used not in ALLOWED[lib]:
                problems.append(f"{rel}: includes {target}: {lib} may use only "
                                f"{', '.join(ALLOWED[lib]) or 'itself'}")

    cycle = find_cycle(library_graph)
    if cycle:
        problems.append("the libraries include each other in a circle: " + " -> ".join(cycle))
    cycle = find_cycle(header_graph)
    if cycle:
        problems.append("headers include each other in a circle: " + " -> ".join(cycle))

    for lib in ALLOWED:
        cmake = common / lib / "CMakeLists.txt"
        if not cmake.is_file():
            problems.append(f"common/{lib}/CMakeLists.txt is missing")
            continue
        linked = linked_libraries(cmake.read_text(encoding="utf-8"), lib)
        for extra in sorted(linked - library_graph[lib]):
            problems.append(f"qd_{lib} links qd_{extra} but includes none of its headers")
        for missing in sorted(library_graph[lib] - linked):
            problems.append(f"qd_{lib} includes headers of {missing} but does not link qd_{missing}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) in the order of common/")
        return 1
    print("common/: " + "; ".join(f"{lib} uses {', '.join(uses) or 'nothing else'}"
                                  for lib, uses in ALLOWED.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
