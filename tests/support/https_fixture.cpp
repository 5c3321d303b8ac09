#include "tests/support/https_fixture.h"

#include <sstream>

#include <gtest/gtest.h>

#include "common/base/path.h"
#include "tests/support/built_files.h"
#include "tests/support/scratch.h"

namespace qd::test {
namespace {

void skipWithoutServer() {
  GTEST_SKIP() << "needs the build's loopback HTTPS server (Python) and its test CA trusted, "
                  "which the kit does not add to the PC's certificates";
}

}  // namespace

HttpsFixture httpsFixture() {
  // A test fixture asks for the server as it is made: a skip then keeps the test's body from
  // running.
  if (!kitDir().empty()) {
    skipWithoutServer();
    return {};
  }
  const std::string dir = QD_HTTPS_FIXTURE_DIR;
  std::istringstream ports(readText(joinPath(dir, "state")));
  int trusted = 0, untrusted = 0, proxy = 0;
  ports >> trusted >> untrusted >> proxy;
  EXPECT_TRUE(ports) << "no ports in " << dir << "\\state: is the HTTPS fixture running?";
  return {"https://127.0.0.1:" + std::to_string(trusted),
          "https://127.0.0.1:" + std::to_string(untrusted),
          "127.0.0.2:" + std::to_string(proxy), joinPath(dir, "proxy.log"), joinPath(dir, "www")};
}

}  // namespace qd::test
