// Clearing the web view's local storage, driven through fakes of the page and its profile (stubs
// made by gen_com_stubs.py answer E_NOTIMPL for everything a fake does not override): the clear
// is asked for local storage only, the items are written back once it has ended, whatever its
// outcome, and a runtime without profiles starts nothing.

#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_storage_purge.h"
#include "platform/windows/wide_text.h"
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

const char kScript[] = "(function (keep) {})({\"korvane-device-id\":\"d-1\"});";

void check_clear_then_write_back(Checks& checks) {
  for (const HRESULT outcome : {S_OK, E_FAIL}) {
    const std::string how = outcome == S_OK ? " (cleared)" : " (the clear failed)";
    auto page = make_com<FakePage, FakePage>(true);
    const Status<> started = clear_webview2_local_storage(page.get(), kScript);
    checks.expect(started.ok(), "the clear starts" + how, started.ok() ? "" : started.error());
    FakeProfile& profile = *page->profile.get();
    checks.expect(profile.asked.size() == 1 &&
                      profile.asked[0] == COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE,
                  "the profile is asked to clear local storage and nothing else" + how,
                  profile.asked.empty() ? "not asked" : std::to_string(profile.asked[0]));
    checks.expect(page->scripts.empty(),
                  "nothing is written back before the clear has ended" + how);
    if (!profile.completed) continue;
    profile.completed->Invoke(outcome);
    profile.completed.reset();
    checks.expect(page->scripts.size() == 1 && page->scripts[0] == kScript,
                  "the items are written back once the clear has ended" + how,
                  page->scripts.empty() ? "no script" : page->scripts[0]);
  }
}

void check_nothing_started(Checks& checks) {
  {
    auto page = make_com<FakePage, FakePage>(false);
    const Status<> started = clear_webview2_local_storage(page.get(), kScript);
    checks.expect(!started.ok() && started.error().rfind("unavailable:", 0) == 0,
                  "a runtime without profiles answers that it cannot clear",
                  started.ok() ? "ok" : started.error());
    checks.expect(page->profile->asked.empty() && page->scripts.empty(),
                  "and neither clears nor writes anything");
  }
  {
    auto page = make_com<FakePage, FakePage>(true);
    page->profile->refusal = E_ACCESSDENIED;
    const Status<> started = clear_webview2_local_storage(page.get(), kScript);
    checks.expect(!started.ok(), "a clear the runtime refuses is a failure");
    checks.expect(page->scripts.empty(), "and nothing is written back over the untouched storage");
  }
  const Status<> without = clear_webview2_local_storage(nullptr, kScript);
  checks.expect(!without.ok(), "no page yet: nothing to clear");
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane::wine_test;
  Checks checks;
  check_clear_then_write_back(checks);
  check_nothing_started(checks);
  checks.expect(live_fakes == 0, "every fake object was released", std::to_string(live_fakes));
  return checks.finish();
}
