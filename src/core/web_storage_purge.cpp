#include "core/web_storage_purge.h"

#include <utility>

namespace korvane {

std::string web_storage_restore_script(const nlohmann::json& keep) {
  // ASCII only: the text goes into the page as script source, where U+2028 and friends or a
  // stray invalid byte must not end or break it.
  const std::string items = keep.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "(function (keep) {\n"
         "  for (const key of Object.keys(keep)) {\n"
         "    try {\n"
         "      const now = localStorage.getItem(key);\n"
         "      localStorage.removeItem(key);\n"
         "      localStorage.setItem(key, now === null ? keep[key] : now);\n"
         "    } catch (error) {\n"
         "      console.error('web storage', key, error);\n"
         "    }\n"
         "  }\n"
         "})(" +
         items + ");";
}

WebStorageClearing::WebStorageClearing(WebStoragePurge* purge, std::function<void()> settled)
    : purge_(purge),
      settled_(std::move(settled)),
      self_(std::make_shared<WebStorageClearing*>(this)) {}

WebStorageClearing::~WebStorageClearing() = default;

void WebStorageClearing::clear(const nlohmann::json& keep, CommandBridge::Reply reply) {
  if (purge_ == nullptr)
    return reply(error_answer("unavailable: this shell cannot clear its web storage"));
  // The first clear's items would be overwritten by a second snapshot taken while the storage
  // is half gone; the page asks once and is told to ask again later.
  if (busy_) return reply(error_answer("refused: a clear of the web storage is under way"));
  busy_ = true;
  std::weak_ptr<WebStorageClearing*> weak = self_;
  auto script = web_storage_restore_script(keep);
  // The reply goes with the purge's callback, so it is shared between that and a refusal.
  auto shared_reply = std::make_shared<CommandBridge::Reply>(std::move(reply));
  const Status<> started =
      purge_->clear([weak, script = std::move(script), shared_reply](Status<> outcome) mutable {
        if (const auto self = weak.lock())
          (*self)->cleared(std::move(outcome), std::move(script), std::move(*shared_reply));
      });
  if (!started) {
    busy_ = false;
    (*shared_reply)(error_answer(started.error()));
  }
}

void WebStorageClearing::cleared(Status<> outcome, std::string script, CommandBridge::Reply reply) {
  std::weak_ptr<WebStorageClearing*> weak = self_;
  purge_->write_back(
      std::move(script), [weak, outcome = std::move(outcome), reply = std::move(reply)] {
        const auto self = weak.lock();
        if (!self) return;
        WebStorageClearing& clearing = **self;
        clearing.busy_ = false;
        if (outcome) {
          reply(json_answer(nullptr));
        } else {
          reply(error_answer(outcome.error() + "; the other items are written back"));
        }
        if (clearing.settled_) clearing.settled_();
      });
}

}  // namespace korvane
