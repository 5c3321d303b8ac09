#include "launcher/health.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/net/net.h"
#include "tests/launcher/fixture.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;

const std::string kCurrent = R"({"ok":true,"app":"quilvera-do","version":"1.26.6","database":"ok","schema":1232})";
// The three fragments, the last one ending the text.
const std::string kFragments = R"({"ok":true,"app":"quilvera-do","version":"1.26.6")";

const std::string kKey(64, 'c');

struct HealthCase {
  const char* name;
  std::string script;  // the stand-in server's answer
  bool current;
  std::string serverKey = kKey;  // the key the server holds; empty: a stranger's server
};

class HealthTest : public test::LauncherTest, public testing::WithParamInterface<HealthCase> {
 protected:
  SystemNetwork network;
};
class HealthLimitTest : public test::LauncherTest {
 protected:
  SystemNetwork network;
};

TEST_P(HealthTest, RecognisesTheCurrentVersionByTheThreeFragments) {
  test::setPhpServerScript(runtime, GetParam().script);
  const auto port = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  startStandinServer(runtime, port, GetParam().serverKey);
  EXPECT_EQ(isCurrentServer(network, port, kKey), GetParam().current);
}

std::string bodyLine(std::string_view body) { return "body " + std::string(body) + "\n"; }

INSTANTIATE_TEST_SUITE_P(Table, HealthTest, testing::Values(
    HealthCase{"ExactReport", bodyLine(kCurrent), true},
    HealthCase{"OtherOrderAndMembers", bodyLine(R"({"version":"1.26.6","x":[],"app":"quilvera-do","ok":true})"), true},
    HealthCase{"Capitals", bodyLine(R"({"OK":TRUE,"APP":"Quilvera-Do","Version":"1.26.6"})"), true},
    HealthCase{"Status500WithTheFragments", "status 500\n" + bodyLine(kCurrent), true},
    HealthCase{"SpaceAfterAColon", bodyLine(R"({"ok": true,"app":"quilvera-do","version":"1.26.6"})"), false},
    HealthCase{"AnotherVersion", bodyLine(R"({"ok":true,"app":"quilvera-do","version":"1.26.5"})"), false},
    // Ours followed by one more digit: the version ends at its closing quote.
    HealthCase{"AVersionThatStartsWithOurs", bodyLine(R"({"ok":true,"app":"quilvera-do","version":"1.26.60"})"), false},
    HealthCase{"NotOk", bodyLine(R"({"ok":false,"app":"quilvera-do","version":"1.26.6"})"), false},
    HealthCase{"ErrorPage", "status 500\n" + bodyLine("<h1>Error</h1>"), false},
    HealthCase{"FragmentsEndingAtByte65536",
               bodyLine(std::string(65536 - kFragments.size(), ' ') + kFragments + "}"), true},
    HealthCase{"FragmentsEndingAtByte65537",
               bodyLine(std::string(65536 - kFragments.size() + 1, ' ') + kFragments + "}"), false},
    HealthCase{"AnswerAfterThreeSeconds", "delay 3000\n", false},
    // The three fragments are public: only the proof of the key tells our server apart.
    HealthCase{"AStrangersServer", "", false, ""},
    HealthCase{"AServerWithAnotherKey", "", false, std::string(64, 'd')},
    HealthCase{"NoProof", "proof none\n", false},
    HealthCase{"AProofWithoutThePort", "proof forged\n", false},
    // Only the whole proof, to its last digit and no further, is proof.
    HealthCase{"AnEmptyProof", "proof empty\n", false},
    HealthCase{"AProofOneDigitShort", "proof short\n", false},
    HealthCase{"AProofOneDigitLong", "proof long\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HealthLimitTest, NothingListeningIsNotCurrent) {
  EXPECT_FALSE(isCurrentServer(network, static_cast<std::uint16_t>(test::unusedLoopbackPort()), kKey));
}

TEST_F(HealthLimitTest, AServerThatAcceptsAndStaysSilentIsGivenUp) {
  test::setPhpServerScript(runtime, "delay 600000\n");
  const auto port = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  startStandinServer(runtime, port, kKey);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(isCurrentServer(network, port, kKey));
  // Without a limit of its own the request would wait the ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace qd::launcher
