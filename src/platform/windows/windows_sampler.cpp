#include "platform/windows/windows_sampler.h"

#include "platform/windows/win32_binding.h"
#include "platform/windows/windows_sampling_pass.h"

namespace korvane {
namespace {

class OwningWin32Pass final : public SamplingPass {
 public:
  explicit OwningWin32Pass(std::shared_ptr<BrowserSites> sites) : pass_(api_, std::move(sites)) {}
  std::optional<Sample> run() override { return pass_.run(); }

 private:
  Win32Binding api_;
  WindowsSamplingPass pass_;
};

}  // namespace

std::shared_ptr<SamplingPass> make_windows_sampling_pass(std::shared_ptr<BrowserSites> sites) {
  return std::make_shared<OwningWin32Pass>(std::move(sites));
}

}  // namespace korvane
