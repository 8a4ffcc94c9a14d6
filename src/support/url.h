#pragma once

#include <string>
#include <string_view>

namespace quorvix {

// A URL with the password of its user information replaced by "xxxxx"
// ("https://user:secret@host/x" -> "https://user:xxxxx@host/x"); anything else,
// scp-like addresses included, comes back unchanged.
std::string RedactUrlPassword(std::string_view url);

}  // namespace quorvix
