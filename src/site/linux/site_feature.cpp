// Needs the file system and a monotonic clock.

#include "site/linux/site_feature.h"

#include <algorithm>
#include <iostream>

#include "core/monotonic_clock.h"
#include "site/linux/bridge_registration.h"
#include "site/linux/program_file.h"
#include "site/linux/site_socket.h"
#include "system/linux/process_tree.h"

namespace korvane {
namespace {

constexpr const char* kBridgeProgram = "korvane-site-bridge";

std::optional<std::filesystem::path> find_bridge(const std::filesystem::path& exe_path) {
  const auto folder = exe_path.parent_path();
  std::error_code error;
  for (const auto& candidate :
       {folder / kBridgeProgram, folder.parent_path() / "lib" / "korvane" / kBridgeProgram}) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

SiteFeature start_site_feature(const EnvironmentLookup& env,
                               const std::filesystem::path& config_home,
                               const std::filesystem::path& exe_path) {
  SiteFeature setup;
  setup.reports = std::make_shared<LatestReports>(
      monotonic_ms,
      BrowserMatch{
          .same_tree =
              [](std::int64_t browser, std::int64_t window) {
                return same_process_tree(static_cast<pid_t>(browser), static_cast<pid_t>(window));
              },
          .program_file = [env](const std::string& program) { return program_file(program, env); },
      });

  const auto home = env("HOME");
  if (const auto bridge = find_bridge(exe_path); bridge && home && !home->empty()) {
    const auto folders = user_manifest_folders(*home, config_home);
    const auto done = register_site_bridge(folders, *bridge);
    for (const auto& error : done.errors) std::cerr << "Korvane: " << error << "\n";
    for (const auto& folder : folders) {
      const auto manifest = folder.manifests / bridge_manifest_file_name();
      if (std::ranges::find(done.written, manifest) != done.written.end())
        setup.registered.push_back(folder.browser);
    }
    setup.sandboxed = sandboxed_browsers(*home);
    for (const auto& browser : setup.sandboxed)
      std::cerr << "Korvane: the " << (browser.sandbox == "snap" ? "Snap " : "Flatpak ")
                << browser.id
                << " browser cannot start programs outside its sandbox; its sites are not seen, "
                   "only its window titles\n";
  } else if (!bridge) {
    std::cerr << "Korvane: " << kBridgeProgram << " is not installed beside " << exe_path.string()
              << "; browsers are seen by their window titles only\n";
  }

  const auto socket = site_socket_path(env);
  if (!socket) {
    std::cerr << "Korvane: no XDG_RUNTIME_DIR, so the browser extension cannot reach Korvane\n";
    return setup;
  }
  auto channel = SocketChannel::open(*socket, setup.reports);
  if (!channel) {
    std::cerr << "Korvane: " << channel.error()
              << "; browsers are seen by their window titles only\n";
    return setup;
  }
  setup.channel = std::move(channel).value();
  return setup;
}

}  // namespace korvane
