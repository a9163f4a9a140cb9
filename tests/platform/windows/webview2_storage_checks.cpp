// Clearing the web view's local storage, driven through fakes of the page and its profile (stubs
// made by gen_com_stubs.py answer E_NOTIMPL for everything a fake does not override): the clear
// is asked for local storage only, its outcome is told once it has ended, and a runtime without
// profiles starts nothing. The write-back that follows is the slot's (webview2_recovery_checks).

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_storage_purge.h"
#include "system/windows/wide_text.h"
#include "webview2_storage_stubs.h"

namespace korvane::wine_test {
namespace {

int live_fakes = 0;

// IUnknown for a fake answering the given interfaces; counts the fakes alive, so a leak shows.
template <typename Stub>
class Fake : public Stub {
 public:
  explicit Fake(std::vector<const IID*> iids) : iids_(std::move(iids)) { ++live_fakes; }
  virtual ~Fake() { --live_fakes; }
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const IID* known : iids_) {
      if (IsEqualIID(iid, *known) || IsEqualIID(iid, IID_IUnknown)) {
        *out = this;
        this->AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  ULONG references_ = 1;
};

class FakeProfile final : public Fake<StubICoreWebView2Profile2> {
 public:
  FakeProfile() : Fake({&IID_ICoreWebView2Profile, &IID_ICoreWebView2Profile2}) {}
  HRESULT STDMETHODCALLTYPE
  ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                    ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    asked.push_back(kinds);
    if (FAILED(refusal)) return refusal;
    completed = ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler>(handler);
    return S_OK;
  }
  std::vector<COREWEBVIEW2_BROWSING_DATA_KINDS> asked;
  ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler> completed;
  HRESULT refusal = S_OK;
};

class FakePage final : public Fake<StubICoreWebView2_13> {
 public:
  // `with_profiles` false: a runtime older than profiles, answering ICoreWebView2 only.
  explicit FakePage(bool with_profiles)
      : Fake(with_profiles ? std::vector<const IID*>{&IID_ICoreWebView2, &IID_ICoreWebView2_13}
                           : std::vector<const IID*>{&IID_ICoreWebView2}),
        profile(make_com<FakeProfile, FakeProfile>()) {}
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    *out = profile.get();
    profile->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    scripts.push_back(to_utf8(script));
    return S_OK;
  }
  ComPtr<FakeProfile> profile;
  std::vector<std::string> scripts;
};

// What the completion was called with, and how often.
struct Completion {
  std::vector<HRESULT> outcomes;
  std::function<void(HRESULT)> handler() {
    return [this](HRESULT outcome) { outcomes.push_back(outcome); };
  }
};

void check_clear_then_told(Checks& checks) {
  for (const HRESULT outcome : {S_OK, E_FAIL}) {
    const std::string how = outcome == S_OK ? " (cleared)" : " (the clear failed)";
    auto page = make_com<FakePage, FakePage>(true);
    Completion told;
    const Status<> started = clear_webview2_local_storage(page.get(), told.handler());
    checks.expect(started.ok(), "the clear starts" + how, started.ok() ? "" : started.error());
    FakeProfile& profile = *page->profile.get();
    checks.expect(profile.asked.size() == 1 &&
                      profile.asked[0] == COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE,
                  "the profile is asked to clear local storage and nothing else" + how,
                  profile.asked.empty() ? "not asked" : std::to_string(profile.asked[0]));
    checks.expect(told.outcomes.empty(), "nothing is told before the clear has ended" + how);
    // Without the runtime's handler the rest of this case has nothing to drive.
    if (!checks.expect(static_cast<bool>(profile.completed),
                       "the runtime is handed a completion handler" + how))
      continue;
    profile.completed->Invoke(outcome);
    profile.completed.reset();
    checks.expect(told.outcomes.size() == 1 && told.outcomes[0] == outcome,
                  "the runtime's outcome is told once the clear has ended" + how,
                  std::to_string(told.outcomes.size()) + " told");
    checks.expect(page->scripts.empty(), "the page itself is left to the web view" + how);
  }
}

void check_nothing_started(Checks& checks) {
  {
    auto page = make_com<FakePage, FakePage>(false);
    Completion told;
    const Status<> started = clear_webview2_local_storage(page.get(), told.handler());
    checks.expect(!started.ok() && started.error().rfind("unavailable:", 0) == 0,
                  "a runtime without profiles answers that it cannot clear",
                  started.ok() ? "ok" : started.error());
    checks.expect(page->profile->asked.empty() && told.outcomes.empty(),
                  "and neither clears nor tells anything");
  }
  {
    auto page = make_com<FakePage, FakePage>(true);
    page->profile->refusal = E_ACCESSDENIED;
    Completion told;
    const Status<> started = clear_webview2_local_storage(page.get(), told.handler());
    checks.expect(!started.ok(), "a clear the runtime refuses is a failure");
    checks.expect(told.outcomes.empty(), "and its completion is never told");
  }
  Completion told;
  const Status<> without = clear_webview2_local_storage(nullptr, told.handler());
  checks.expect(!without.ok(), "no page yet: nothing to clear");
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane::wine_test;
  Checks checks;
  check_clear_then_told(checks);
  check_nothing_started(checks);
  checks.expect(live_fakes == 0, "every fake object was released", std::to_string(live_fakes));
  return checks.finish();
}
