#pragma once

#include <string>
#include <string_view>

namespace quorvix {

// A URL with the password of its user information replaced by "xxxxx"
// ("https://user:secret@host/x" -> "https://user:xxxxx@host/x"); anything else,
// scp-like addresses included, comes back unchanged.
std::string RedactUrlPassword(std::string_view url);

// A remote's URL as it may be shown and uploaded. An http or https URL loses its
// whole user information (a token is often written there as the user name), its
// query and its fragment: "https://ghp_x@github.com/a/b.git?x#y" ->
// "https://github.com/a/b.git". Other URLs get RedactUrlPassword.
std::string PublicRemoteUrl(std::string_view url);

}  // namespace quorvix
