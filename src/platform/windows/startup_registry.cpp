// The start-up record: a value under the current user's Run key. The key is
// opened, never created; only the value's presence counts.
#include "platform/startup_registry.h"
#include "platform/windows/win_util.h"

namespace vz::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Owns one open handle to the Run key for the length of a scope. A failed open leaves get() null,
// which each registry method tests first, and copying is deleted because two owners would close
// the same handle twice.
class RunKey {
 public:
  explicit RunKey(REGSAM access) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RunKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class WindowsStartupRegistry final : public StartupRegistry {
 public:
  bool exists(std::string_view name) override {
    RunKey key(KEY_QUERY_VALUE);
    if (key.get() == nullptr) return false;
    std::wstring wname = win::widen(name);
    // With no type, data or size pointer the query copies nothing. A result other than
    // ERROR_SUCCESS, a refusal included, reads as not registered.
    return RegQueryValueExW(key.get(), wname.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }

  Status write(std::string_view name, std::string_view command) override {
    RunKey key(KEY_SET_VALUE);
    if (key.get() == nullptr) return Status::failure("cannot open the Run key");
    std::wstring wname = win::widen(name);
    std::wstring data = win::widen(command);
    // The registry counts bytes, not characters: a command of 10 wide characters gives (10 + 1) *
    // 2 = 22.
    DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the terminator
    const LSTATUS status = RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
      return Status::failure("cannot write the Run value: " +
                             win::error_text(static_cast<DWORD>(status)));
    }
    return Status::success();
  }

  // Keeps "was not there" apart from "could not be removed". A key that cannot be opened is
  // Failed, even though no value could then be seen in it.
  RemoveResult remove(std::string_view name) override {
    RunKey key(KEY_SET_VALUE);
    if (key.get() == nullptr) return RemoveResult::Failed;
    std::wstring wname = win::widen(name);
    LSTATUS status = RegDeleteValueW(key.get(), wname.c_str());
    if (status == ERROR_SUCCESS) return RemoveResult::Removed;
    if (status == ERROR_FILE_NOT_FOUND) return RemoveResult::Absent;
    return RemoveResult::Failed;
  }
};

}  // namespace

std::unique_ptr<StartupRegistry> make_native_startup_registry() {
  return std::make_unique<WindowsStartupRegistry>();
}

}  // namespace vz::platform
