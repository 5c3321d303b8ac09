// What beginProgram changes for the rest of the process: a DLL asked for by name comes from
// the system directory only, never from beside the program.
#include "common/base/win/program_start.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace qd {
namespace {

// This test runs in a process of its own (ctest starts one per test), so the restriction it
// sets does not reach any other test.
TEST(BeginProgram, StopsDllsBesideTheProgramFromLoading) {
  // Windows' default order looks beside the program first: the planted DLL is found.
  HMODULE planted = LoadLibraryW(L"qd-planted.dll");
  ASSERT_NE(planted, nullptr) << "qd-planted.dll should lie beside the test program";
  FreeLibrary(planted);

  beginProgram();

  EXPECT_EQ(LoadLibraryW(L"qd-planted.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The system's own DLLs still load by name.
  EXPECT_NE(LoadLibraryW(L"winhttp.dll"), nullptr);
}

}  // namespace
}  // namespace qd
