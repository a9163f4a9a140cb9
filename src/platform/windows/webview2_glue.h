#pragma once

// What every part of the WebView2 slot speaks with: its event and completion handlers, the
// runtime's strings, and the lines it writes on stderr. Needs <windows.h> and ole32.

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/identity.h"
#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "system/windows/wide_text.h"

namespace korvane {

template <typename Interface>
ComPtr<Interface> webview2_handler(const IID& iid,
                                   typename ComHandler<Interface>::Function function) {
  return make_com<Interface, ComHandler<Interface>>(iid, std::move(function));
}

inline std::string utf8_of(const CoTaskString& text) {
  return to_utf8(view_of(text));
}

// "0x80070002", as the runtime's documentation names its errors.
inline std::string hex_of(HRESULT error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  return code;
}

// What the slot did on its own (a recovery, an answer it could not give), for whoever reads the
// program's stderr; the page cannot be told.
inline void tell(std::string_view what) {
  std::cerr << kIdentity.product_name << ": " << what << "\n";
  std::cerr.flush();
}

}  // namespace korvane
