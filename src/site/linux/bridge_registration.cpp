// Needs the file system.

#include "site/linux/bridge_registration.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace korvane {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<ManifestFolder> user_manifest_folders(const std::filesystem::path& home,
                                                  const std::filesystem::path& config_home) {
  std::vector<ManifestFolder> folders;
  for (const auto& [browser, folder] : {std::pair{"Google Chrome", "google-chrome"},
                                        {"Chromium", "chromium"},
                                        {"Microsoft Edge", "microsoft-edge"},
                                        {"Brave", "BraveSoftware/Brave-Browser"},
                                        {"Vivaldi", "vivaldi"}}) {
    const auto config = config_home / folder;
    folders.push_back({browser, config, config / "NativeMessagingHosts", BrowserFamily::kChromium});
  }
  folders.push_back({"Firefox", home / ".mozilla", home / ".mozilla" / "native-messaging-hosts",
                     BrowserFamily::kFirefox});
  return folders;
}

Registration register_site_bridge(const std::vector<ManifestFolder>& folders,
                                  const std::filesystem::path& bridge_path) {
  Registration done;
  for (const auto& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder.config, error)) continue;
    const auto manifest = folder.manifests / bridge_manifest_file_name();
    const auto text = bridge_manifest(folder.family, bridge_path.string());
    if (read_text(manifest) == text) {
      done.written.push_back(manifest);
      continue;
    }
    std::filesystem::create_directories(folder.manifests, error);
    // Written beside and renamed over, so a browser starting now never reads half a manifest.
    auto partial = manifest;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        done.errors.push_back("cannot write " + manifest.string() + " for " + folder.browser);
        std::filesystem::remove(partial, error);
        continue;
      }
    }
    std::filesystem::rename(partial, manifest, error);
    if (error) {
      done.errors.push_back("cannot write " + manifest.string() + ": " + error.message());
      std::filesystem::remove(partial, error);
      continue;
    }
    done.written.push_back(manifest);
  }
  return done;
}

std::vector<SandboxedBrowser> sandboxed_browsers(const std::filesystem::path& home) {
  std::vector<SandboxedBrowser> found;
  std::error_code error;
  for (const char* id : {"org.mozilla.firefox", "org.chromium.Chromium", "com.google.Chrome",
                         "com.microsoft.Edge", "com.brave.Browser", "com.vivaldi.Vivaldi"}) {
    if (std::filesystem::is_directory(home / ".var" / "app" / id, error))
      found.push_back({"flatpak", id});
  }
  for (const char* name : {"firefox", "chromium", "brave", "vivaldi"}) {
    if (std::filesystem::is_directory(home / "snap" / name, error)) found.push_back({"snap", name});
  }
  return found;
}

}  // namespace korvane
