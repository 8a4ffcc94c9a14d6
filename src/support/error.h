#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace quorvix {

// An error value: a message and, when it wraps another error, that cause.
// Wrapping writes "phrase: cause message" and keeps the cause attached.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error Wrap(std::string_view phrase, const Error& cause) {
    Error e(std::string(phrase) + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has exactly this message.
  bool Is(std::string_view message) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->message_ == message) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string_view phrase, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(phrase, cause));
}

}  // namespace quorvix
