// Times in responses (FlexibleTime, from the raw value text) and in requests
// (CustomTime): a time that reads is written back and reads again as the same moment.

#include "api/times.h"
#include "api/wire.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw = qxfuzz::Text(data, size);
  if (auto t = quorvix::api::ParseFlexibleTime(raw)) {
    if (auto text = quorvix::api::FormatFlexibleTime(*t)) {
      auto again = quorvix::api::ParseFlexibleTime(*text);
      QXFUZZ_CHECK(again.has_value() && *again == *t);
    }
    std::string utc = quorvix::api::FormatCustomTime(*t);
    QXFUZZ_CHECK(utc.size() >= 19);
  }
  (void)quorvix::api::ParseCustomTimeJson(raw);
  (void)quorvix::api::ParseTimeText(raw, quorvix::api::ZoneDesignator::kRequired);
  (void)quorvix::api::ParseTimeText(raw, quorvix::api::ZoneDesignator::kForbidden);
  return 0;
}
