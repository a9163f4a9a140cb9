#pragma once

// Needs kernel32.
//
// The companion's side of the browser extension on Windows, put together at start: the reports
// the sampling pass reads and the user's pipe that fills them. The setup program registers the
// bridge with the browsers, so nothing is written here.

#include <memory>

#include "site/latest_reports.h"
#include "site/windows/pipe_channel.h"

namespace korvane {

struct SiteFeature {
  std::shared_ptr<LatestReports> reports;  // never null
  // Null when another companion of this user has the pipe: browsers then go by their titles.
  std::unique_ptr<PipeChannel> channel;

  // Every bridge hears whether the companion samples.
  void set_sampling(bool on) {
    if (channel) channel->set_sampling(on);
  }
};

SiteFeature start_site_feature();

}  // namespace korvane
