// The result of a call into the operating system: success, or a failure with
// the system's own description of it. Backends translate their error numbers
// into this at the edge, so portable code never sees errno, GetLastError or
// an exception from an OS call; it decides what to tell the user and what to
// log from ok(), code() and message().
//
// Thread safety: a plain value; copies may be used on any thread.
#pragma once

#include <string>
#include <utility>

namespace vz::platform {

class Status {
 public:
  enum class Code {
    Ok,
    NotFound,  // the file, folder or handler asked for does not exist
    Failed,    // anything else; message() says what
  };

  Status() = default;  // success

  static Status success() { return {}; }
  static Status failure(std::string message) { return Status(Code::Failed, std::move(message)); }
  static Status not_found(std::string message) {
    return Status(Code::NotFound, std::move(message));
  }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  bool is_not_found() const { return code_ == Code::NotFound; }
  // The system's description of the failure; empty on success.
  const std::string& message() const { return message_; }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::Ok;
  std::string message_;
};

}  // namespace vz::platform
