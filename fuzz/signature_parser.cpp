// Signature lines, and the two ways their instants are written out: the scan's
// date and the push's UTC time.

#include "api/wire.h"
#include "fuzz_util.h"
#include "repo/signature.h"
#include "support/instant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = qxfuzz::Text(data, size);
  quorvix::repo::Signature sig = quorvix::repo::ParseSignature(text);
  QXFUZZ_CHECK(sig.name.size() + sig.email.size() <= size);
  QXFUZZ_CHECK(sig.when.zone_name().empty() || sig.when.zone_name() == "UTC");
  std::string date = quorvix::FormatDate(sig.when);
  std::string utc = quorvix::api::FormatCustomTime(sig.when);
  QXFUZZ_CHECK(date.size() >= 10 && utc.size() >= 19);
  quorvix::CivilTime local = sig.when.Local();
  QXFUZZ_CHECK(local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31);
  QXFUZZ_CHECK(local.hour >= 0 && local.hour < 24 && local.minute >= 0 && local.minute < 60);
  QXFUZZ_CHECK(local.second >= 0 && local.second < 60);
  (void)quorvix::api::FormatFlexibleTime(sig.when);
  return 0;
}
