// Response bodies of the service, and the JSON strings that requests carry: any
// text written as a JSON string reads back as itself (invalid UTF-8 replaced).

#include "api/json_scan.h"
#include "api/json_writer.h"
#include "api/wire.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = qxfuzz::Text(data, size);
  if (auto repo = quorvix::api::ParseRepositoryResponse(body)) {
    (void)quorvix::api::FormatFlexibleTime(repo->LastSyncDate.time);
    (void)quorvix::api::FormatFlexibleTime(repo->FirstCommitDate.time);
  }
  (void)quorvix::api::ParsePushCommitsResponse(body);

  std::string json;
  quorvix::api::AppendJsonString(json, body);
  auto end = quorvix::api::ScanJsonValue(json, 0);
  QXFUZZ_CHECK(end.has_value() && *end == json.size());
  QXFUZZ_CHECK(quorvix::api::DecodeJsonString(json) == quorvix::api::ReplaceInvalidUtf8(body));
  return 0;
}
