/*
 * Plays a running copy and a later start in one process, with the state they share kept in a
 * session under one mutex and one condition variable. A channel must be opened before a send to it
 * can be answered. The send queues an exchange under the channel's name and sleeps; the listener's
 * next() hands it out as a request, whose answer fills the same exchange and wakes the sender.
 */
#include "platform/fake/fake_single_instance.h"

namespace vz::platform {

std::vector<std::string> FakeSession::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeSession::close_channels() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// Takes no lock itself: the caller must already hold mutex_, which is not recursive.
void FakeSession::note(std::string line) { log_.push_back(std::move(line)); }

class FakeRequest final : public ChannelRequest {
 public:
  FakeRequest(std::shared_ptr<FakeSession> session, std::shared_ptr<FakeSession::Exchange> exchange)
      : session_(std::move(session)), exchange_(std::move(exchange)) {}
  // Read without the lock, since send() fills in the request before queueing the exchange and it
  // does not change afterwards.
  const std::string& text() const override { return exchange_->request; }
  void answer(std::string_view line) override {
    {
      std::lock_guard lock(session_->mutex_);
      // The first answer stands; later ones are dropped.
      if (exchange_->answered) return;
      exchange_->answered = true;
      exchange_->answer = std::string(line);
    }
    session_->changed_.notify_all();
  }

 private:
  std::shared_ptr<FakeSession> session_;
  std::shared_ptr<FakeSession::Exchange> exchange_;
};

class FakeListener final : public ChannelListener {
 public:
  FakeListener(std::shared_ptr<FakeSession> session, std::string name)
      : session_(std::move(session)), name_(std::move(name)) {}
  std::unique_ptr<ChannelRequest> next() override {
    std::unique_lock lock(session_->mutex_);
    // The reference stays valid during the wait, because adding other names to a std::map moves no
    // element.
    auto& queue = session_->queues_[name_];
    session_->changed_.wait(lock, [&] { return session_->closed_ || !queue.empty(); });
    // Closing wins over waiting requests: whatever is still queued is not handed out.
    if (session_->closed_) return nullptr;
    auto exchange = queue.front();
    queue.pop_front();
    return std::make_unique<FakeRequest>(session_, exchange);
  }

 private:
  std::shared_ptr<FakeSession> session_;
  std::string name_;
};

MarkerResult FakeSingleInstance::create_marker(std::string_view name) {
  std::lock_guard lock(session_->mutex_);
  session_->note("marker " + std::string(name));
  return session_->markers.insert(std::string(name)).second ? MarkerResult::Created
                                                            : MarkerResult::AlreadyExists;
}

std::optional<NativeHandle> FakeSingleInstance::find_window(std::string_view title) {
  std::lock_guard lock(session_->mutex_);
  session_->note("find " + std::string(title));
  return session_->window;
}

void FakeSingleInstance::restore_and_focus(NativeHandle window) {
  std::lock_guard lock(session_->mutex_);
  session_->note("focus " + std::to_string(window));
}

std::unique_ptr<ChannelListener> FakeSingleInstance::open_channel(std::string_view name) {
  std::lock_guard lock(session_->mutex_);
  session_->note("open " + std::string(name));
  if (!session_->channels_open) return nullptr;
  session_->listening_.insert(std::string(name));
  return std::make_unique<FakeListener>(session_, std::string(name));
}

SendOutcome FakeSingleInstance::send(std::string_view name, std::string_view request,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(session_->mutex_);
  session_->note("send " + std::string(name) + " " + std::string(request));
  SendOutcome outcome;
  if (!session_->listening_.count(std::string(name)) || session_->closed_) {
    outcome.result = SendResult::NobodyListens;
    return outcome;
  }
  // Shared ownership lets an answer that comes after the timeout write to a live exchange,
  // although send() has already returned.
  auto exchange = std::make_shared<FakeSession::Exchange>();
  exchange->request = std::string(request);
  session_->queues_[std::string(name)].push_back(exchange);
  session_->changed_.notify_all();
  // The wait releases the mutex, without which next() and answer() could not proceed.
  if (!session_->changed_.wait_for(lock, timeout, [&] { return exchange->answered; })) {
    outcome.error = "the running copy did not answer";
    return outcome;
  }
  outcome.result = SendResult::Answered;
  outcome.answer = exchange->answer;
  return outcome;
}

}  // namespace vz::platform
