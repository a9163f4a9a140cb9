#pragma once

// Which site, if any, a browser sample carries: the latest report of the browser that is in
// front, when that report is fresh and was made for its focused window. Everything else leaves
// the sample's domain and section null, so its title is what the classifier reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/site_report.h"

namespace korvane {

// A report older than this names no site: the bridge repeats the latest one well within it.
inline constexpr std::uint64_t kSiteReportFreshMs = 5000;

// The browser that made a report: the bridge's parent process and its executable's app id.
struct ReportingBrowser {
  std::optional<std::int64_t> pid;
  std::string app_id;
};

// The program of a browser sample: its app id, and the window owner's pid when the sampler
// knows one.
struct BrowserInFront {
  std::string app_id;
  std::optional<std::int64_t> pid;
};

struct HeldReport {
  ReportingBrowser browser;
  SiteReport report;
  std::uint64_t received_ms = 0;  // on a monotonic clock
};

struct Site {
  std::string host;
  std::string section;

  friend bool operator==(const Site&, const Site&) = default;
};

// Whether the window owner and the reporting browser are one browser: one is the other or an
// ancestor of it. Platforms read the process tree; tests hand in a table.
using SameProcessTree = std::function<bool(std::int64_t browser_pid, std::int64_t window_pid)>;

// The reports of the browser in front are those with the sample's app id (when the reporting
// browser's is known) whose pid is in the window owner's process tree, or, where either pid is
// unknown, on the app id alone. Of those the latest counts,
// and only when it is no older than kSiteReportFreshMs at now_ms, focused, and names a host.
std::optional<Site> join_site(const BrowserInFront& front, const std::vector<HeldReport>& reports,
                              std::uint64_t now_ms, const SameProcessTree& same_tree);

// What a sampling pass asks for a browser sample. Called on sampling threads.
class BrowserSites {
 public:
  virtual ~BrowserSites() = default;
  virtual std::optional<Site> site_for(const BrowserInFront& front) = 0;
};

}  // namespace korvane
