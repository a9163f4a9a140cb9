// The companion's sampling pass with the browser extension's channel, for the real-browser
// test: opens the channel on $XDG_RUNTIME_DIR's socket and prints "ready", then takes "on" and
// "off" lines on standard input (sampling on and off, as the session switches it) and prints,
// every 100 ms while sampling, one line {"ms": steady milliseconds, "sample": Sample or null}.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/sample.h"
#include "platform/linux/linux_sampler.h"
#include "site/linux/site_feature.h"
#include "system/linux/xdg_paths.h"

int main(int /*argc*/, char** argv) {
  using namespace korvane;
  const auto env = process_environment();
  const auto config = xdg_config_home(env);
  if (!config) return 2;
  auto setup = start_site_feature(env, *config, argv[0]);
  if (!setup.channel) return 3;
  const auto sampler = choose_linux_sampler(setup.reports);
  std::printf("ready focus=%s\n", sampler.focus_route.c_str());
  std::fflush(stdout);
  bool sampling = false;
  std::string pending;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, sampling ? 100 : -1) > 0) {
      char buffer[256];
      const auto n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (n <= 0) return 0;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const auto line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "on" || line == "off") {
          sampling = line == "on";
          setup.channel->set_sampling(sampling);
        }
      }
    }
    if (!sampling) continue;
    const auto sample = sampler.pass->run();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    nlohmann::ordered_json line = {{"ms", ms},
                                   {"sample", sample ? sample_to_json(*sample) : nullptr}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
  }
}
