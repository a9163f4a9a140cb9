#pragma once

// Needs kernel32, advapi32, user32 and gdi32.

// Owning wrappers for the Win32 handles the Windows host keeps: kernel handles (CloseHandle),
// registry keys (RegCloseKey), menus (DestroyMenu), icons (DestroyIcon) and GDI objects
// (DeleteObject).

#include <windows.h>

#include <memory>
#include <type_traits>

namespace korvane {

template <auto Release>
struct HandleReleaser {
  template <typename H>
  void operator()(H handle) const noexcept {
    if (handle != nullptr) Release(handle);
  }
};

template <typename H, auto Release>
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<H>, HandleReleaser<Release>>;

// A null HANDLE means "none"; callers turn INVALID_HANDLE_VALUE into null before wrapping.
using UniqueKernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;
using UniqueRegistryKey = UniqueHandle<HKEY, &::RegCloseKey>;
using UniqueMenu = UniqueHandle<HMENU, &::DestroyMenu>;
using UniqueIcon = UniqueHandle<HICON, &::DestroyIcon>;
using UniqueBrush = UniqueHandle<HBRUSH, &::DeleteObject>;
using UniqueFont = UniqueHandle<HFONT, &::DeleteObject>;

}  // namespace korvane
