// Every program a test starts ends with the test: the test's process joins a job object that
// kills all of its members when its last handle closes, and Windows puts every process it
// starts (detached servers and browsers included) into the same job. Whether the test ends
// normally, fails or is killed at its time limit, nothing it started keeps a port or a file.
#pragma once

namespace qd::test {

// Joins this process to that job; later calls do nothing. Fails the current test when the
// job cannot be made.
void endStartedProgramsWithThisTest();

}  // namespace qd::test
