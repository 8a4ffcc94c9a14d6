#pragma once

#include <string>
#include <string_view>

#include "support/instant.h"

namespace quorvix::repo {

// A signature line's fields, read leniently: nothing here ever fails.
struct Signature {
  std::string name;
  std::string email;
  Instant when;  // zone name "" for a numeric offset, "UTC" when none was usable
};

// The text after "author " or "committer ".
Signature ParseSignature(std::string_view text);

}  // namespace quorvix::repo
