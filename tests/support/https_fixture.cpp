#include "tests/support/https_fixture.h"

#include <sstream>

#include <gtest/gtest.h>

#include "common/path.h"
#include "tests/support/scratch.h"

namespace qd::test {

HttpsFixture httpsFixture() {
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
