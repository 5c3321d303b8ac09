#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/net.h"

namespace qd::test {

// A network that passes every call on to another one (the real loopback network unless told
// otherwise): a test's network overrides only what it makes behave otherwise.
class NetworkOver : public Network {
 public:
  NetworkOver() : inner_(system()) {}
  explicit NetworkOver(Network& inner) : inner_(inner) {}

  bool canListenOn(std::uint16_t port, Loopback at) override { return inner_.canListenOn(port, at); }
  bool hasLoopback(Loopback at) override { return inner_.hasLoopback(at); }
  std::optional<std::vector<Listener>> listeners(std::uint16_t port) override {
    return inner_.listeners(port);
  }
  std::optional<std::uint16_t> anyFreePort() override { return inner_.anyFreePort(); }
  Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                         std::span<const std::string> headers, const HttpLimits& limits,
                         Loopback at) override {
    return inner_.get(port, target, headers, limits, at);
  }

 protected:
  Network& inner() { return inner_; }

 private:
  static Network& system() {
    static SystemNetwork real;  // holds no state of its own
    return real;
  }

  Network& inner_;
};

}  // namespace qd::test
