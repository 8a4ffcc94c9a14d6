#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvix {

// What kind of failure an error reports, so that callers decide by kind and never
// by message text. Messages stay the texts users see.
enum class ErrorCode {
  Unknown,
  NotFound,     // an object, reference or repository that is not there
  Corrupt,      // present but unreadable as what it should be
  Unsupported,  // a format or layout this tool cannot read
  IO,           // the operating system refused a read
  Network,      // no answer: connection, TLS, time-out
  Http,         // the service answered with a failure status (see http_status)
  Usage,        // the user's input or configuration is wrong
  Untrusted,    // a repository owned by another user, not declared safe (git's safe.directory)
};

// An error value: a message, a code and, when it wraps another error, that cause.
// Wrapping writes "phrase: cause message" and keeps the cause (and its code).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::Unknown, int http_status = 0)
      : message_(std::move(message)), code_(code), http_status_(http_status) {}

  static Error Wrap(std::string_view phrase, const Error& cause) {
    Error e(std::string(phrase) + ": " + cause.message_, cause.code_, cause.http_status_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost cause's code: wrapping adds words, not a new kind of failure.
  ErrorCode code() const { return code_; }
  bool Has(ErrorCode code) const { return code_ == code; }
  // The service's status for ErrorCode::Http, else 0.
  int http_status() const { return http_status_; }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::Unknown;
  int http_status_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::Unknown) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(std::string_view phrase, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(phrase, cause));
}
inline std::unexpected<Error> Fail(const Error& error) { return std::unexpected<Error>(error); }

}  // namespace quorvix
