/*
 * Checks the installer's log from its time formats down to the exact bytes on disk. The log tests
 * hand an InstallLog a fixed clock and a scratch root, then drive it through initLog and logf.
 * Since the clock stands still unless a test sets it, whole files can be compared, stamps
 * included.
 */
#include "installer/install_log.h"

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

TEST(LogTime, IsZeroPaddedWithA24HourClock) {
  EXPECT_EQ(formatLogTime({2026, 2, 14, 9, 30, 5}), "2026-02-14 09:30:05");
  EXPECT_EQ(formatLogTime({2026, 12, 31, 23, 59, 59}), "2026-12-31 23:59:59");
  // This form has no colons or spaces, so it can be part of a Windows file name.
  EXPECT_EQ(formatTimestamp({2026, 2, 14, 9, 30, 5}), "20260214-093005");
  EXPECT_EQ(formatTimestamp({2027, 1, 1, 0, 0, 0}), "20270101-000000");
}

TEST(InstallLog, WritesTimestampedCrLfLinesAfterTheOpeningLine) {
  test::ScratchDir root;
  test::FixedClock clock;
  InstallLog log(clock);
  ASSERT_TRUE(log.initLog(root.path()).has_value());
  log.logf("Modo: %s", "ACTUALIZACIÓN");
  // Moving the clock 55 seconds between two lines shows that each stamp is taken when its line is
  // logged, not at opening.
  clock.time = {2026, 2, 14, 9, 31, 0};
  log.logf("Instalación completada");
  log.close();
  EXPECT_EQ(test::readText(root / "logs\\instalacion-v1.26.6.log"),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: ACTUALIZACIÓN\r\n"
            "2026-02-14 09:31:00 Instalación completada\r\n");
}

TEST(InstallLog, RunsOfOneVersionShareTheFile) {
  test::ScratchDir root;
  test::FixedClock clock;
  for (const char* mode : {"INSTALACIÓN DESDE CERO", "REPARACIÓN"}) {
    // Each pass destroys its log without calling close(), so the second must reopen the file and
    // append.
    InstallLog log(clock);
    ASSERT_TRUE(log.initLog(root.path()).has_value());
    log.logf("Modo: %s", mode);
  }
  EXPECT_EQ(test::readText(root / "logs\\instalacion-v1.26.6.log"),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: REPARACIÓN\r\n");
}

TEST(InstallLog, WritesNothingBeforeOrAfterAFailedOpening) {
  test::ScratchDir root;
  test::FixedClock clock;
  InstallLog log(clock);
  log.logf("antes de abrir");
  EXPECT_FALSE(exists(root / "logs"));

  // A plain file holding the folder's name makes initLog fail.
  test::writeText(root / "logs", "un archivo donde debería ir la carpeta");
  auto opened = log.initLog(root.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().text.find(root / "logs"), std::string::npos);
  log.logf("después de fallar");
  EXPECT_EQ(test::readText(root / "logs"), "un archivo donde debería ir la carpeta");
}

}  // namespace
}  // namespace qd::installer
