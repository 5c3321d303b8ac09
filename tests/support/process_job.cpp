#include "tests/support/process_job.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace qd::test {

void endStartedProgramsWithThisTest() {
  // The handle is never closed: the job lives exactly as long as this process.
  static const DWORD failure = [] {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return GetLastError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
      return GetLastError();
    }
    return DWORD{0};
  }();
  ASSERT_EQ(failure, 0u) << "the test's job object could not be made";
}

}  // namespace qd::test
