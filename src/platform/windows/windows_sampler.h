#pragma once

#include <memory>

#include "core/sampler.h"
#include "site/join.h"

namespace korvane {

// The Windows sampling pass over the real binding, owning it: the sampler's detached threads keep
// the pass alive through their shared state, so the binding must live exactly as long.
std::shared_ptr<SamplingPass> make_windows_sampling_pass(
    std::shared_ptr<BrowserSites> sites = nullptr);

}  // namespace korvane
