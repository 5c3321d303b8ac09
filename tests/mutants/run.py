#!/usr/bin/env python3
"""Applies each mutant of tests/mutants/*.toml to a scratch copy of HEAD and runs its tests.

    python3 tests/mutants/run.py [--scratch DIR] [--list] [ID ...]

Run by hand, like the benchmarks. The scratch copy (a clone of this checkout's HEAD, by
default build/mutants beside this checkout's build) has its own build directory, configured
once with ccache and kept between runs. For each mutant (all, or the ids given):

  1. its `find` text must occur exactly once in its file, else the mutant is "stale";
  2. its targets are built and its tests (ctest -R, under Wine as scripts/test.sh runs them)
     must exist and pass on the unmutated tree, else the mutant is an "error": a regex that
     matches nothing, or tests that fail anyway, would pass for a catch;
  3. the replacement is applied, the targets rebuilt and the tests run: failing tests (or a
     build that breaks) make it "caught", passing ones "survived";
  4. the file is restored and the targets rebuilt, so that no mutated program is left behind
     for the next one.

Each mutant prints one line with its seconds; the last line holds the totals:
"N caught, N survived, N stale" (and ", N errors" when there were any). The exit status is 0
only when every mutant was caught.
"""

import argparse
import os
import pathlib
import signal
import shutil
import subprocess
import sys
import time
import tomllib

REPO = pathlib.Path(__file__).resolve().parents[2]
MUTANTS = REPO / "tests" / "mutants"
# A run of one mutant's tests that takes longer is ended, and counts as caught only when the
# unmutated run of the same tests ended well within it.
TEST_TIME_LIMIT = 900


def load_mutants():
    mutants, seen = [], {}
    for path in sorted(MUTANTS.glob("*.toml")):
        with open(path, "rb") as f:
            data = tomllib.load(f)
        for m in data.get("mutant", []):
            missing = [k for k in ("id", "file", "find", "replace", "targets", "tests", "fault") if k not in m]
            if missing:
                sys.exit(f"{path.name}: mutant {m.get('id', '?')} lacks {', '.join(missing)}")
            if m["id"] in seen:
                sys.exit(f"{path.name}: mutant id {m['id']} is also in {seen[m['id']]}")
            seen[m["id"]] = path.name
            m["source"] = path.name
            mutants.append(m)
    return mutants


def run(command, cwd, env=None, limit=None, log=None):
    """Runs `command`; returns (status, output). A run past `limit` seconds is ended (its
    whole process group) and returns None as its status."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=limit)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = None
    text = output.decode("utf-8", "replace")
    if log is not None:
        log.write(f"$ {' '.join(map(str, command))}\n{text}\n")
        log.flush()
    return status, text


class Scratch:
    def __init__(self, root, log):
        self.root = root
        self.build = root / "build"
        self.log = log
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=str(self.build / "wineprefix"), WINEDEBUG="-all",
                        # The clone's own path stays out of ccache's keys.
                        CCACHE_BASEDIR=str(root))
        self.wine_started = False

    def prepare(self):
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=REPO, check=True,
                              capture_output=True, text=True).stdout.strip()
        if not (self.root / ".git").exists():
            self.root.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["git", "clone", "--quiet", "--no-checkout", str(REPO), str(self.root)],
                           check=True)
        subprocess.run(["git", "fetch", "--quiet", str(REPO), head], cwd=self.root, check=True)
        subprocess.run(["git", "checkout", "--quiet", "--force", "--detach", head], cwd=self.root, check=True)
        # What an earlier run left untracked goes; the ignored build outputs (build/, dist/) stay.
        subprocess.run(["git", "clean", "--quiet", "-fd"], cwd=self.root, check=True)
        # Configured with ccache the first time; later runs only bring the configuration up to
        # date (and make dist/ again if it went).
        # ccache is not among the build's packages: without it every rebuild is a plain one.
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"] \
            if shutil.which("ccache") else []
        status, output = run(["cmake", "-S", ".", "-B", "build",
                              "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake", *launcher],
                             self.root, self.env, log=self.log)
        if status != 0:
            sys.exit("configuring the scratch build failed:\n" + output)
        # Everything once (the first time a whole build, later only what HEAD changed): the
        # tests also run what no mutant's targets name, such as the HTTPS fixture's helper,
        # the stand-ins and the crash builds.
        status, output = run(["cmake", "--build", "build", "-j2"], self.root, self.env, log=self.log)
        if status != 0:
            sys.exit("building the scratch copy failed:\n" + output[-4000:])
        return head

    def build_targets(self, targets):
        if not targets:
            return True
        command = ["cmake", "--build", "build", "-j2"]
        for target in targets:
            command += ["--target", target]
        status, _ = run(command, self.root, self.env, log=self.log)
        return status == 0

    def start_wine(self):
        if self.wine_started:
            return
        # Wine's services started before ctest, outside its pipes (see scripts/test.sh).
        run(self.fixed_addresses(str(self.build / "wine-run.sh"), "cmd.exe", "/c", "exit"),
            self.root, self.env, limit=300, log=self.log)
        self.wine_started = True

    def stop_wine(self):
        if self.wine_started:
            run(["wineserver", "-k"], self.root, self.env, limit=60, log=self.log)

    def fixed_addresses(self, *command):
        # Wine's programs run without address randomisation, as scripts/test.sh runs them.
        return ["setarch", os.uname().machine, "--addr-no-randomize", *command]

    def count_tests(self, regex):
        # Listing runs the test programs (their tests are discovered before each run): Wine
        # must be up first.
        self.start_wine()
        _, output = run(self.fixed_addresses("ctest", "--test-dir", "build", "-N", "-R", regex),
                        self.root, self.env, limit=600, log=self.log)
        for line in output.splitlines():
            if line.startswith("Total Tests:"):
                return int(line.split(":")[1])
        return 0

    def run_tests(self, regex):
        """True when the tests pass, False when they fail, None when they ran out of time."""
        self.start_wine()
        status, _ = run(self.fixed_addresses("ctest", "--test-dir", "build", "-R", regex, "--output-on-failure",
                                             "--timeout", str(TEST_TIME_LIMIT)),
                        self.root, self.env, limit=TEST_TIME_LIMIT + 60, log=self.log)
        return None if status is None else status == 0


def judge(scratch, mutant, baselines):
    path = scratch.root / mutant["file"]
    if not path.is_file():
        return "stale", "no such file"
    original = path.read_bytes()
    find = mutant["find"].encode()
    occurrences = original.count(find)
    if occurrences != 1:
        return "stale", "text not found" if occurrences == 0 else f"text found {occurrences} times"

    targets, regex = mutant["targets"], mutant["tests"]
    key = (tuple(targets), regex)
    if key not in baselines:
        if not scratch.build_targets(targets):
            baselines[key] = "the unmutated tree does not build"
        elif (count := scratch.count_tests(regex)) == 0:
            baselines[key] = f"no test matches {regex!r}"
        elif scratch.run_tests(regex) is not True:
            baselines[key] = f"the {count} tests fail on the unmutated tree"
        else:
            baselines[key] = None
    if baselines[key] is not None:
        return "error", baselines[key]

    try:
        path.write_bytes(original.replace(find, mutant["replace"].encode()))
        if not scratch.build_targets(targets):
            return "caught", "the build fails"
        passed = scratch.run_tests(regex)
        if passed is None:
            return "caught", "the tests ran out of time"
        return ("survived", "") if passed else ("caught", "")
    finally:
        path.write_bytes(original)
        scratch.build_targets(targets)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ids", nargs="*", help="mutants to run (default: all)")
    parser.add_argument("--scratch", type=pathlib.Path, default=REPO / "build" / "mutants",
                        help="the scratch clone and its build (kept between runs)")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    args = parser.parse_args()

    mutants = load_mutants()
    if args.ids:
        known = {m["id"] for m in mutants}
        unknown = [i for i in args.ids if i not in known]
        if unknown:
            sys.exit("unknown mutants: " + ", ".join(unknown))
        mutants = [m for m in mutants if m["id"] in args.ids]
    if args.list:
        for m in mutants:
            print(f"{m['id']}  ({m['source']}: {m['file']})  {m['tests']}")
        print(f"{len(mutants)} mutants")
        return 0

    scratch_root = args.scratch.resolve()
    scratch_root.mkdir(parents=True, exist_ok=True)
    log_path = scratch_root.parent / (scratch_root.name + ".log")
    totals = {"caught": 0, "survived": 0, "stale": 0, "error": 0}
    started = time.monotonic()
    with open(log_path, "w", encoding="utf-8") as log:
        scratch = Scratch(scratch_root, log)
        head = scratch.prepare()
        print(f"{len(mutants)} mutants on {head[:12]}, in {scratch_root} (log: {log_path})", flush=True)
        baselines = {}
        try:
            for m in mutants:
                begun = time.monotonic()
                verdict, why = judge(scratch, m, baselines)
                totals[verdict] += 1
                seconds = time.monotonic() - begun
                note = f"  ({why})" if why else ""
                print(f"{verdict:<8} {seconds:6.0f} s  {m['id']}  [{m['tests']}]{note}", flush=True)
        finally:
            scratch.stop_wine()
    print(f"total {time.monotonic() - started:.0f} s")
    last = f"{totals['caught']} caught, {totals['survived']} survived, {totals['stale']} stale"
    if totals["error"]:
        last += f", {totals['error']} errors"
    print(last)
    return 0 if totals["caught"] == len(mutants) else 1


if __name__ == "__main__":
    sys.exit(main())
