"""The Windows test kit as a person runs it, here under Wine: unpacked into a folder outside the
build tree whose path holds a space and an accent, in a Wine prefix of its own (a PC that never
saw the build), and started through its entry point with Wine's cmd.

Under Wine it proves the kit and its runner, not the test programs again (ctest runs them; the
native run on Windows runs them all through the kit):
- the kit holds every test program that ctest runs, each starting from the kit and listing as
  many tests as ctest runs of it;
- the runner finds the test programs itself, and with one test made to fail through
  QD_TEST_MUST_FAIL (which the kit passes on to its programs) ends with a non-zero status,
  names that test and only that one as failed, prints for each program as many tests as ctest
  runs of it, names every skipped test with its reason, and leaves each program's JUnit report
  in resultados\\ (the kit's own tests, and the download tests, which the kit skips);
- one program alone, nothing made to fail: status 0;
- programs in test programs' places that must each fail the run: one whose test fails an
  assertion and then crashes (a failed test), one that ends at once saying nothing and one that
  cannot start for want of a DLL (programs without results); and the last two alone, with no
  test failed, still fail it.

    python3 kit_under_wine.py BUILD_DIR KIT_ZIP CRASHING_PROGRAM SILENT_PROGRAM NEEDS_ABSENT_DLL

Exits with 0 when every check held."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from collections import Counter
from pathlib import Path

# The programs the runner is run over: the kit's own tests, one of them made to fail, and the
# download tests, every one of which the kit skips with its reason.
RUN_PROGRAMS = ("kit_tests", "download_tests")
FORCED = ("kit_tests", "SummarizeJUnit.CountsEachTestOnceByItsOutcome")
PROGRAM_LINE = re.compile(r"^(\w+_tests): (\d+) passed, (\d+) failed, (\d+) skipped$")
SKIP_LINE = re.compile(r"^skipped (\S+) \((\w+)\): (.*)$")
FAIL_LINE = re.compile(r"^FAILED (\S+) \((\w+)\): (.*)$")
TOTAL_LINE = re.compile(r"^total: (\d+) passed, (\d+) failed, (\d+) skipped")


def ctest_counts(build):
    """How many tests ctest runs of each GoogleTest program."""
    listing = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    counts = Counter()
    for test in json.loads(listing)["tests"]:
        for part in test.get("command", []):
            name = Path(part).name
            if name.endswith("_tests.exe"):
                counts[name[:-len(".exe")]] += 1
                break
    return counts


def run_kit(build, kit, prefix, arguments, extra_env):
    """The entry point's exit status and its output (through a file: the programs a test
    starts may keep a copy of a pipe open)."""
    env = dict(os.environ, WINEPREFIX=str(prefix), **extra_env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QD_TEST_MUST_FAIL", "QD_KIT_DIR"):
        if name not in extra_env:
            env.pop(name, None)
    with tempfile.TemporaryFile() as output:
        status = subprocess.run([str(build / "wine-run.sh"), "cmd.exe", "/c", "ejecutar-pruebas.cmd", *arguments],
                                cwd=kit, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, timeout=1700).returncode
        output.seek(0)
        text = output.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return status, text


def check_full_run(status, text, expected, kit):
    failures = []
    if status == 0:
        failures.append("the kit ended with status 0 although a test failed")
    programs = {}
    skips, failed = [], []
    total = None
    for line in text.splitlines():
        if m := PROGRAM_LINE.match(line):
            programs[m[1]] = tuple(map(int, m.group(2, 3, 4)))
        elif m := SKIP_LINE.match(line):
            skips.append((m[1], m[2], m[3]))
        elif m := FAIL_LINE.match(line):
            failed.append((m[2], m[1], m[3]))
        elif m := TOTAL_LINE.match(line):
            total = tuple(map(int, m.groups()))
    if set(programs) != set(expected):
        failures.append(f"programs summarized: {sorted(programs)}; ctest runs: {sorted(expected)}")
    for name, (passed, failed_count, skipped) in sorted(programs.items()):
        if passed + failed_count + skipped != expected.get(name):
            failures.append(f"{name}: {passed} + {failed_count} + {skipped} tests in the kit, "
                            f"{expected.get(name)} in ctest")
        if not (kit / "resultados" / f"{name}.xml").is_file():
            failures.append(f"no JUnit report resultados\\{name}.xml")
    if [(program, test) for program, test, _ in failed] != [FORCED]:
        failures.append(f"failed tests: {failed}; expected only {FORCED}")
    sums = tuple(sum(counts[i] for counts in programs.values()) for i in range(3))
    if total != sums:
        failures.append(f"total line {total}, the programs' lines add up to {sums}")
    if len(skips) != sums[2]:
        failures.append(f"{len(skips)} skipped tests named, {sums[2]} counted")
    if not skips:
        failures.append("no skipped test named")
    for test, program, reason in skips:
        if not reason.strip():
            failures.append(f"{test} ({program}) skipped without a reason")
    if "without results" in text:
        failures.append("a program gave no results")
    return failures, skips


# The programs of the last run, each under the name it takes in the kit.
CRASHING, SILENT, NO_DLL = "crashing_tests", "silent_tests", "no_dll_tests"
CRASHED_TEST = "Crashing.ReadsTheFirstElementOfAnEmptyListAfterAFailedAssertion"


def check_programs_without_results(status, text):
    """Programs that gave no results fail the run even when no test failed."""
    failures = []
    if status == 0:
        failures.append("the kit ended with status 0 although two programs gave no results")
    if not re.search(r"^total: 0 passed, 0 failed, 0 skipped, 2 program\(s\) without results$", text, re.M):
        failures.append("the total line does not count 2 programs without results")
    return failures


def listed_tests(build, kit, prefix, program):
    """How many tests `program` of the kit lists, started from the kit."""
    env = dict(os.environ, WINEPREFIX=str(prefix))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QD_TEST_MUST_FAIL"):
        env.pop(name, None)
    listing = subprocess.run([str(build / "wine-run.sh"), str(kit / "pruebas" / f"{program}.exe"), "--gtest_list_tests"],
                             cwd=kit, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    lines = listing.stdout.decode("utf-8", "replace").splitlines()
    return sum(1 for line in lines if line.startswith("  ")) if listing.returncode == 0 else None


def check_failing_programs(status, text):
    failures = []
    if status == 0:
        failures.append("the kit ended with status 0")
    programs = {m[1]: tuple(map(int, m.group(2, 3, 4))) for m in map(PROGRAM_LINE.match, text.splitlines()) if m}
    if programs != {CRASHING: (0, 1, 0)}:
        failures.append(f"programs summarized: {programs}; expected only {CRASHING} with 1 failed")
    failed = [(m[1], m[2]) for m in map(FAIL_LINE.match, text.splitlines()) if m]
    if failed != [(CRASHED_TEST, CRASHING)]:
        failures.append(f"failed tests: {failed}; expected only {CRASHED_TEST}")
    for name in (SILENT, NO_DLL):
        if not re.search(rf"^{name}: no (list of its tests|tests in its list)", text, re.M):
            failures.append(f"{name} is not said to have given no results")
    if not re.search(r"^total: 0 passed, 1 failed, 0 skipped, 2 program\(s\) without results$", text, re.M):
        failures.append("the total line does not count 1 failed test and 2 programs without results")
    return failures


def main():
    build = Path(sys.argv[1]).resolve()
    kit_zip = Path(sys.argv[2]).resolve()
    failing_programs = dict(zip((CRASHING, SILENT, NO_DLL), map(Path, sys.argv[3:6])))
    expected = ctest_counts(build)
    work = Path(tempfile.mkdtemp(prefix="qd-kit-"))
    prefix = work / "prefix"
    try:
        with zipfile.ZipFile(kit_zip) as archive:
            archive.extractall(work / "Pruebas de Quilvéra Do")
        kit = work / "Pruebas de Quilvéra Do" / kit_zip.stem

        failures = []
        in_kit = sorted(path.stem for path in (kit / "pruebas").glob("*_tests.exe"))
        if in_kit != sorted(expected):
            failures.append(f"test programs in the kit: {in_kit}; ctest runs: {sorted(expected)}")
        for program in in_kit:
            if (listed := listed_tests(build, kit, prefix, program)) != expected.get(program):
                failures.append(f"{program} lists {listed} tests from the kit, ctest runs {expected.get(program)}")

        # The runner finds the programs that are there: the rest of the kit is set aside.
        aside = work / "aside"
        aside.mkdir()
        for program in set(in_kit) - set(RUN_PROGRAMS):
            (kit / "pruebas" / f"{program}.exe").rename(aside / f"{program}.exe")
        started = time.monotonic()
        status, text = run_kit(build, kit, prefix, ["--no-bench"], {"QD_TEST_MUST_FAIL": FORCED[1]})
        seconds = time.monotonic() - started
        found, skips = check_full_run(status, text, {p: expected.get(p) for p in RUN_PROGRAMS}, kit)
        failures += found
        summary = text[text.find("=== Summary"):] if "=== Summary" in text else text[-4000:]
        print(summary)
        print(f"the kit over {', '.join(RUN_PROGRAMS)} under Wine: {seconds:.0f} s, status {status}")

        status, alone = run_kit(build, kit, prefix, ["--no-bench", "kit_tests"], {})
        if status != 0 or not re.search(r"^kit_tests: \d+ passed, 0 failed, 0 skipped$", alone, re.M):
            failures.append(f"kit_tests alone: status {status}\n{alone[-2000:]}")

        for name, program in failing_programs.items():
            shutil.copyfile(program, kit / "pruebas" / f"{name}.exe")
        status, failing = run_kit(build, kit, prefix, ["--no-bench", *failing_programs], {})
        if found := check_failing_programs(status, failing):
            failures += found + [failing[-4000:]]
        status, without = run_kit(build, kit, prefix, ["--no-bench", SILENT, NO_DLL], {})
        if found := check_programs_without_results(status, without):
            failures += found + [without[-4000:]]

        if failures:
            if "=== Summary" in text:
                print(text[:text.find("=== Summary")][-20000:])
            print("FAIL:\n" + "\n".join(failures))
            return 1
        print(f"the kit's programs list ctest's tests, all {len(expected)} of them; {len(skips)} skipped with reasons")
        return 0
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(prefix)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
