/*
 * Decides whether the server on a loopback port is this version of the application and holds the
 * same key. A fresh random challenge goes out with the launcher's own HMAC; the reply must carry a
 * matching body and then a proof computed over that challenge. Silent means that no answer was
 * obtained, other that something answered without passing both tests.
 */
#include "launcher/health.h"

#include <algorithm>
#include <string>

#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/base/version.h"

namespace qd::launcher {

using namespace std::chrono_literals;

bool isCurrentHealthBody(std::string_view body) {
  std::string lower(body.substr(0, 64 * 1024));
  // Only ASCII letters are lowered, whatever the locale. The version searched for is not lowered,
  // so it must hold no capitals to be found.
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // The health report is compact JSON; a space after a colon is not ours.
  const std::string version = "\"version\":\"" + std::string(kVersion) + "\"";
  return lower.find("\"ok\":true") != std::string::npos &&
         lower.find("\"app\":\"quilvera-do\"") != std::string::npos &&
         lower.find(version) != std::string::npos;
}

Result<std::string> healthProof(std::string_view key, std::string_view challenge, std::uint16_t port,
                                Loopback at) {
  // For challenge "ab12" on port 8080 the signed text is "ab12:8080:" and the loopback address, so
  // a proof made for one port or address does not fit another.
  return hmacSha256Hex(key, format("%s:%d:%s", challenge, port, loopbackAddress(at)));
}

Health checkServer(Network& network, std::uint16_t port, std::string_view key,
                   std::chrono::milliseconds within, Loopback at) {
  if (network.listening(port, at) == false) return Health::silent;
  const auto challenge = randomHex(16);
  if (!challenge) return Health::silent;
  // The prefix sets this text apart from the one healthProof signs, so sending the launcher's
  // value back does not pass as the server's proof.
  const auto launcher = hmacSha256Hex(key, "integridad:" + *challenge);
  if (!launcher) return Health::silent;
  const std::string lines[] = {std::string(kChallengeHeader) + ": " + *challenge,
                               std::string(kLauncherHeader) + ": " + *launcher};
  // Connecting gets at most one second of the whole limit: with 5 s it may take 1 s, with 300 ms
  // all 300.
  const auto answer = network.get(port, "/health.php", lines,
                                  {.maxBody = 64 * 1024, .connect = std::min<std::chrono::milliseconds>(within, 1s),
                                   .whole = within},
                                  at);
  if (!answer) return Health::silent;
  if (!isCurrentHealthBody(answer->body)) return Health::other;
  // Three public fragments are no proof: any server, another user's included, can send them.
  const auto proof = answer->header(kProofHeader);
  const auto expected = healthProof(key, *challenge, port, at);
  // A missing header, or a proof that could not be computed here, counts as other, never as
  // current.
  return proof && expected && *proof == *expected ? Health::current : Health::other;
}

}  // namespace qd::launcher
