#pragma once

// The date-and-time grammar shared by both time wrappers.

#include <string_view>

#include "support/error.h"
#include "support/instant.h"

namespace quorvix::api {

enum class ZoneDesignator { kRequired, kForbidden };

// Parses YYYY-MM-DDTHH:MM:SS, then an optional fraction (a point or comma and any
// number of digits, the first nine kept), then a zone designator (Z, +hh:mm or
// -hh:mm) when required; nothing may follow. Without a designator the time is UTC.
// The date must exist; errors name the element that failed.
Result<Instant> ParseTimeText(std::string_view text, ZoneDesignator zone);

}  // namespace quorvix::api
