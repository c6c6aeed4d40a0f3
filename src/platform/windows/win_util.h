// Helpers shared by the Windows backend: UTF-8 <-> UTF-16 conversion and the
// system's description of an error code.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace vz::platform::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// FormatMessageW's text for the code, without the trailing line end.
std::string error_text(DWORD code);

}  // namespace vz::platform::win
