#pragma once

// The companion's side of the browser extension, put together at start: the bridge registered
// with this user's browsers, the local channel open, and the reports it fills for the sampling
// pass. Each step that cannot be taken is said once on standard error and leaves browser
// samples on the title path.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "site/latest_reports.h"
#include "site/linux/bridge_registration.h"
#include "site/linux/socket_channel.h"
#include "system/linux/xdg_paths.h"

namespace korvane {

struct SiteFeature {
  std::shared_ptr<LatestReports> reports;  // never null
  std::unique_ptr<SocketChannel> channel;  // null when the channel could not be opened
  // What the window's view of this computer says of the browsers: those the bridge is
  // registered with (ManifestFolder::browser) and those that cannot start it.
  std::vector<std::string> registered;
  std::vector<SandboxedBrowser> sandboxed;

  // Every bridge hears whether the companion samples.
  void set_sampling(bool on) {
    if (channel) channel->set_sampling(on);
  }
};

// exe_path: the running companion; the bridge is looked for beside it, then in
// ../lib/korvane/ from its folder (where the Debian package puts it).
SiteFeature start_site_feature(const EnvironmentLookup& env,
                               const std::filesystem::path& config_home,
                               const std::filesystem::path& exe_path);

}  // namespace korvane
