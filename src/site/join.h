#pragma once

// Which site, if any, a browser sample carries: the latest report of the browser that is in
// front, when that report is fresh and was made for its focused window. Everything else leaves
// the sample's domain and section null, so its title is what the classifier reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "site/messages.h"

namespace korvane {

// A report older than this names no site: the bridge repeats the latest one well within it.
inline constexpr std::uint64_t kSiteReportFreshMs = 5000;

// One file on one file system: a program's executable, whatever path or link it was reached by.
struct ProgramFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const ProgramFile&, const ProgramFile&) = default;
};

// The browser that made a report: the bridge's parent process, its executable's app id and,
// where the platform can tell, its executable's file.
struct ReportingBrowser {
  std::optional<std::int64_t> pid;
  std::string app_id;
  std::optional<ProgramFile> executable = std::nullopt;
};

// The program of a browser sample: its app id, and the window owner's pid when the sampler
// knows one. Without a pid, `program` is what the desktop's app id for the window stands for
// (a path or a command name from its desktop entry).
struct BrowserInFront {
  std::string app_id;
  std::optional<std::int64_t> pid;
  std::string program = {};
};

struct HeldReport {
  ReportingBrowser browser;
  SiteReport report;
  std::uint64_t received_ms = 0;  // on a monotonic clock
};

struct Site {
  std::string domain;
  std::string section;

  friend bool operator==(const Site&, const Site&) = default;
};

// Whether the window owner and the reporting browser are one browser: one is the other or an
// ancestor of it. Platforms read the process tree; tests hand in a table.
using SameProcessTree = std::function<bool(std::int64_t browser_pid, std::int64_t window_pid)>;

// The file a program named by a desktop entry runs, as the platform finds it; nullopt when it
// finds none.
using ProgramFileOf = std::function<std::optional<ProgramFile>(const std::string& program)>;

// How join_site tells the browser in front from other programs. Either may be empty: that way
// of telling then never matches.
struct BrowserMatch {
  SameProcessTree same_tree;
  ProgramFileOf program_file;
};

// The reports of the browser in front are those with the sample's app id (when the reporting
// browser's is known) that were made by the window owner's process tree. Without the window
// owner's pid, a report counts only when the reporting browser's executable is the very file
// of the window's program: any program of the user can be copied under a browser's name, so a
// name alone never joins. Of those the latest counts, and only when it is no older than
// kSiteReportFreshMs at now_ms, focused, and names a domain.
std::optional<Site> join_site(const BrowserInFront& front, const std::vector<HeldReport>& reports,
                              std::uint64_t now_ms, const BrowserMatch& match);

// What a sampling pass asks for a browser sample. Called on sampling threads.
class BrowserSites {
 public:
  virtual ~BrowserSites() = default;
  virtual std::optional<Site> site_for(const BrowserInFront& front) = 0;
};

}  // namespace korvane
