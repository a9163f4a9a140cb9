// Needs kernel32: GetTickCount64.

#include "site/windows/site_feature.h"

#include <windows.h>

#include <cstdint>

#include "site/windows/process_tree.h"

namespace korvane {

SiteFeature start_site_feature() {
  SiteFeature feature;
  feature.reports = std::make_shared<LatestReports>(
      [] { return static_cast<std::uint64_t>(::GetTickCount64()); },
      // The Windows pass always knows the window owner's pid.
      BrowserMatch{.same_tree =
                       [](std::int64_t browser, std::int64_t window) {
                         return windows_same_process_tree(static_cast<std::uint32_t>(browser),
                                                          static_cast<std::uint32_t>(window));
                       },
                   .program_file = nullptr});
  if (auto channel = PipeChannel::open(feature.reports))
    feature.channel = std::move(channel).value();
  return feature;
}

}  // namespace korvane
