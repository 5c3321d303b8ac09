"""A test program whose test crashes after a failed assertion ends by itself, failed: a
non-zero status, and a line naming the test that crashed, every time. Left to Wine's crash
handling, its debugger prints its dump and ends the program with status 0 whenever it is
quicker than the program's own end, so a few runs are made.

    python3 crashed_test_status.py EMULATOR CRASHING_PROGRAM

Exits with 0 when every check held."""

import subprocess
import sys

RUNS = 4
TEST = "Crashing.ReadsTheFirstElementOfAnEmptyListAfterAFailedAssertion"


def main():
    emulator, program = sys.argv[1], sys.argv[2]
    failures = []
    for run in range(1, RUNS + 1):
        done = subprocess.run([emulator, program], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        output = (done.stdout + done.stderr).decode("utf-8", "replace")
        if done.returncode == 0:
            failures.append(f"run {run}: status 0")
        if f"[  FAILED  ] {TEST} crashed: exception 0xC0000005" not in output:
            failures.append(f"run {run}: no line naming the crashed test")
        if "starting debugger" in output:
            failures.append(f"run {run}: the crash went to Wine's debugger")
        if failures:
            print(output)
            break
    if failures:
        print("FAIL:\n" + "\n".join(failures))
        return 1
    print(f"{RUNS} runs: each ended with a non-zero status and named the crashed test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
