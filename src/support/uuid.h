#pragma once

#include <string>
#include <string_view>

namespace quorvix {

// Name-based version 5 UUID (SHA-1) in the URL namespace, canonical lower-case text.
std::string UuidV5Url(std::string_view name);

}  // namespace quorvix
