#pragma once

// Needs the file system.
//
// The per-user registration of the site bridge with the browsers: one native messaging
// manifest in the folder each installed browser reads, written at the companion's start. A
// browser without its configuration folder (not installed, never started) gets none.

#include <filesystem>
#include <string>
#include <vector>

#include "site/bridge_manifest.h"

namespace korvane {

struct ManifestFolder {
  std::string browser;              // as data/linux-browsers.json names it
  std::filesystem::path config;     // must exist for the manifest to be written
  std::filesystem::path manifests;  // where the manifest goes
  BrowserFamily family;
};

// Chrome, Chromium, Edge, Brave and Vivaldi under config_home; Firefox under ~/.mozilla.
std::vector<ManifestFolder> user_manifest_folders(const std::filesystem::path& home,
                                                  const std::filesystem::path& config_home);

struct Registration {
  std::vector<std::filesystem::path> written;  // manifests written or already right
  std::vector<std::string> errors;
};

// Writes the manifest for a bridge at bridge_path into every folder whose browser is there; a
// manifest that is already right is left alone.
Registration register_site_bridge(const std::vector<ManifestFolder>& folders,
                                  const std::filesystem::path& bridge_path);

struct SandboxedBrowser {
  std::string sandbox;  // "flatpak" or "snap"
  std::string id;       // the Flatpak id or the Snap's name
  bool operator==(const SandboxedBrowser&) const = default;
};

// The sandboxed browsers of this user (Flatpak ids, Snap names): they cannot start a program
// outside their sandbox, so their samples keep going by the window title.
std::vector<SandboxedBrowser> sandboxed_browsers(const std::filesystem::path& home);

}  // namespace korvane
