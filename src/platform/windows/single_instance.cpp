// One running copy per session: a named mutex, the running copy's window
// found by its title, and a named pipe of the session through which a later
// start hands it a request.
//
// The pipe's name carries the sign-in session's number (pipes, unlike the
// mutex, are not kept apart per session), refuses remote clients, and is
// created as the first instance of its name, so no other program can stand
// in for the running copy.
#include "platform/single_instance.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "platform/windows/win_util.h"
#include "thread/detached.h"

namespace vz::platform {
namespace {

// How long one exchange may take on either side before it is given up.
constexpr auto kExchange = std::chrono::milliseconds(3000);
constexpr DWORD kLineLimit = 512;
constexpr auto kPollStep = std::chrono::milliseconds(10);

std::wstring pipe_name(std::string_view name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + win::widen(name) + L"-" + std::to_wstring(session);
}

// Reads one line (without its break) from the pipe before `deadline`. The
// pipe is polled, so a peer that never writes cannot hold the reader.
bool read_line(HANDLE pipe, std::string& line, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollStep);
      continue;
    }
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(pipe, &c, 1, &got, nullptr) || got != 1) return false;
    if (c == '\n') return true;
    if (line.size() >= kLineLimit) return false;
    line.push_back(c);
  }
}

bool write_line(HANDLE pipe, std::string_view text) {
  std::string data(text.substr(0, kLineLimit));
  data.push_back('\n');
  DWORD written = 0;
  return WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
}

HANDLE make_instance(const std::wstring& name, bool first) {
  DWORD mode = PIPE_ACCESS_DUPLEX;
  if (first) mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return CreateNamedPipeW(
      name.c_str(), mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kLineLimit * 2, kLineLimit * 2, 0, nullptr);
}

class PipeRequest final : public ChannelRequest {
 public:
  PipeRequest(HANDLE pipe, std::string text) : pipe_(pipe), text_(std::move(text)) {}
  ~PipeRequest() override { finish(); }
  const std::string& text() const override { return text_; }
  void answer(std::string_view line) override {
    if (answered_) return;
    answered_ = true;
    if (!write_line(pipe_, line) || !FlushFileBuffers(pipe_)) {
      log::warn("single_instance", "the sender of a request left before its answer (" +
                                       win::error_text(GetLastError()) + ")");
    }
    finish();
  }

 private:
  void finish() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  HANDLE pipe_;
  std::string text_;
  bool answered_ = false;
};

// Serves every sender at once: one thread waits for senders and hands each
// connection to a thread of its own that reads its line (at most kExchange),
// so a sender that connects and says nothing never delays another. Whole
// requests are queued for next() in the order their lines came.
class PipeListener final : public ChannelListener {
 public:
  PipeListener(std::wstring name, HANDLE first) : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = shared_;
    try {
      start_detached(
          [shared, name = std::move(name), first] { take_senders(shared, name, first); });
    } catch (const std::system_error&) {
      log::swallowed("single_instance", "starting the thread that waits for requests");
      CloseHandle(first);
      shared_->failed = true;
    }
  }

  std::unique_ptr<ChannelRequest> next() override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->ready.empty() || shared_->failed; });
    if (shared_->ready.empty()) return nullptr;
    std::unique_ptr<ChannelRequest> request = std::move(shared_->ready.front());
    shared_->ready.pop_front();
    return request;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<ChannelRequest>> ready;
    bool failed = false;
    int reading = 0;  // connections whose line is being read
  };
  // The most connections read at once; a sender beyond waits its turn.
  static constexpr int kMostReading = 64;

  static void take_senders(const std::shared_ptr<Shared>& shared, const std::wstring& name,
                           HANDLE next) {
    for (;;) {
      if (next == INVALID_HANDLE_VALUE) {
        next = make_instance(name, false);
        if (next == INVALID_HANDLE_VALUE) {
          log::warn("single_instance", "the request pipe failed (" +
                                           win::error_text(GetLastError()) +
                                           "); later starts cannot hand requests over");
          std::lock_guard lock(shared->mutex);
          shared->failed = true;
          shared->changed.notify_all();
          return;
        }
      }
      {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->reading < kMostReading; });
      }
      HANDLE pipe = next;
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        log::warn("single_instance",
                  "waiting for a request failed (" + win::error_text(GetLastError()) + ")");
        CloseHandle(pipe);
        next = INVALID_HANDLE_VALUE;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // This instance now belongs to the sender; the next one is there at
      // once, so a sender meanwhile finds the pipe.
      next = make_instance(name, false);
      {
        std::lock_guard lock(shared->mutex);
        ++shared->reading;
      }
      try {
        start_detached([shared, pipe] { read_request(shared, pipe); });
      } catch (const std::system_error&) {
        log::swallowed("single_instance", "starting a thread to read a request; dropped");
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        std::lock_guard lock(shared->mutex);
        --shared->reading;
      }
    }
  }

  static void read_request(const std::shared_ptr<Shared>& shared, HANDLE pipe) {
    std::string line;
    std::unique_ptr<ChannelRequest> request;
    if (read_line(pipe, line, std::chrono::steady_clock::now() + kExchange)) {
      request = std::make_unique<PipeRequest>(pipe, line);
    } else {
      log::warn("single_instance", "a sender connected but sent no request line; dropped");
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
    std::lock_guard lock(shared->mutex);
    --shared->reading;
    if (request) shared->ready.push_back(std::move(request));
    shared->changed.notify_all();
  }

  std::shared_ptr<Shared> shared_;
};

class WindowsSingleInstance final : public SingleInstance {
 public:
  MarkerResult create_marker(std::string_view name) override {
    std::wstring wname = win::widen(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wname.c_str());
    if (mutex == nullptr) {
      log::warn("single_instance", "could not create the running-copy marker (" +
                                       win::error_text(GetLastError()) + "); starting without one");
      return MarkerResult::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return MarkerResult::AlreadyExists;
    }
    // Kept open (never closed) until the process ends: its existence marks
    // the running copy.
    return MarkerResult::Created;
  }

  std::optional<NativeHandle> find_window(std::string_view title) override {
    std::wstring wtitle = win::widen(title);
    HWND found = FindWindowW(nullptr, wtitle.c_str());
    if (found == nullptr) return std::nullopt;
    return reinterpret_cast<NativeHandle>(found);
  }

  void restore_and_focus(NativeHandle window) override {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (hwnd == nullptr) return;
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  }

  std::unique_ptr<ChannelListener> open_channel(std::string_view name) override {
    const std::wstring path = pipe_name(name);
    HANDLE first = make_instance(path, true);
    if (first == INVALID_HANDLE_VALUE) {
      log::warn("single_instance",
                "cannot open the request pipe (" + win::error_text(GetLastError()) + ")");
      return nullptr;
    }
    return std::make_unique<PipeListener>(path, first);
  }

  SendOutcome send(std::string_view name, std::string_view request,
                   std::chrono::milliseconds timeout) override {
    SendOutcome outcome;
    const std::wstring pipe_path = pipe_name(name);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
      pipe = CreateFileW(pipe_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        outcome.result = SendResult::NobodyListens;
        return outcome;
      }
      // Every instance is busy with another sender: wait for one.
      if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) {
        outcome.error = "cannot reach the running copy (" + win::error_text(error) + ")";
        return outcome;
      }
      WaitNamedPipeW(pipe_path.c_str(), 100);
    }
    std::string answer;
    const bool ok = write_line(pipe, request) && read_line(pipe, answer, deadline);
    CloseHandle(pipe);
    if (!ok) {
      outcome.error = "the running copy did not answer";
      return outcome;
    }
    outcome.result = SendResult::Answered;
    outcome.answer = std::move(answer);
    return outcome;
  }
};

}  // namespace

std::unique_ptr<SingleInstance> make_native_single_instance() {
  return std::make_unique<WindowsSingleInstance>();
}

}  // namespace vz::platform
