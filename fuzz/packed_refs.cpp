// The packed-refs file, read from a repository directory as the scanner reads it.

#include "fuzz_util.h"
#include "repo/refs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = qxfuzz::ScratchDir();
  qxfuzz::WriteWholeFile(dir + "/packed-refs", qxfuzz::Text(data, size));
  auto packed = quorvix::repo::ReadPackedRefs(dir, 0);
  if (packed) {
    for (const auto& p : *packed) QXFUZZ_CHECK(quorvix::repo::IsValidReferenceName(p.name));
  }
  // The listing and a look-up go through the same file; nothing else exists here.
  auto refs = quorvix::repo::ListReferences(dir);
  QXFUZZ_CHECK(refs.has_value() == packed.has_value());
  if (packed && !packed->empty()) {
    auto found = quorvix::repo::LookupReference(dir, packed->front().name);
    QXFUZZ_CHECK(found.has_value() && found->hash == packed->front().hash);
  }
  (void)quorvix::repo::ResolveReference(dir, "HEAD");
  return 0;
}
