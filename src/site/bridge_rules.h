#pragma once

// The native messaging bridge's rules, apart from its file descriptors: what it answers the
// extension, what it passes on to the companion, and when. The program the browser starts
// (src/site/bridge_program/) feeds it what it reads and writes out what it returns.
//
// Reports go on to the companion only while the companion samples; the latest one is repeated
// every kRepeatMs so the companion can tell a live report from one of a bridge that hangs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "site/framing.h"
#include "site/messages.h"

namespace korvane {

class BridgeRules {
 public:
  static constexpr std::uint64_t kRepeatMs = 2000;
  // How often the program the browser starts tries again to reach a companion that is not there.
  static constexpr std::uint64_t kReconnectMs = 5000;

  struct Output {
    std::vector<nlohmann::json> to_extension;
    std::vector<nlohmann::json> to_companion;
    std::vector<std::string> errors;  // for standard error, one line each
  };

  // One item of the extension's stream (a body or a framing error). A refused one stands for
  // "no site" until the next good report.
  Output from_extension(const FrameReader::Item& item, std::uint64_t now_ms);
  // One message of the companion.
  Output from_companion(const nlohmann::json& message);
  // The companion's end closed (or was never there): the extension hears "not sampling".
  Output companion_lost();
  // Called when the wait for input ends; repeats the latest report when it is due.
  Output tick(std::uint64_t now_ms);
  // How long the caller may wait for input before calling tick; nullopt: no limit.
  std::optional<std::uint64_t> wait_ms(std::uint64_t now_ms) const;

  bool sampling() const { return sampling_; }

 private:
  void forward(Output& out, std::uint64_t now_ms);

  bool sampling_ = false;
  std::optional<SiteReport> latest_;
  std::uint64_t last_sent_ms_ = 0;
};

}  // namespace korvane
