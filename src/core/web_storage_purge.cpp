#include "core/web_storage_purge.h"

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

}  // namespace korvane
