// Loose objects: the header ("<type> <size>\0") and the content after it, made
// from the input and deflated as git writes them, or the input's bytes as they
// are; read whole and bounded by a size.

#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <string>

#include "common/pack_format.h"
#include "fuzz_util.h"
#include "repo/loose_object.h"
#include "repo/object_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvix::repo::ObjectStore;
  FuzzedDataProvider in(data, size);
  const std::string path = qxfuzz::ScratchDir() + "/object";
  std::string file;
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // a well-formed header over the content, with a size that may lie
      static const char* types[] = {"blob", "tree", "commit", "tag", "bad"};
      const std::string type = types[in.ConsumeIntegralInRange<int>(0, 4)];
      const std::string content = in.ConsumeRandomLengthString(4096);
      const uint64_t declared =
          in.ConsumeBool() ? content.size() : in.ConsumeIntegralInRange<uint64_t>(0, uint64_t{1} << 40);
      file = qxtest::Deflate(type + " " + std::to_string(declared) + std::string(1, '\0') + content);
      break;
    }
    case 1:  // a header of the input's making, deflated
      file = qxtest::Deflate(in.ConsumeRemainingBytesAsString());
      break;
    default:  // no zlib stream at all
      file = in.ConsumeRemainingBytesAsString();
      break;
  }
  qxfuzz::WriteWholeFile(path, file);
  const quorvix::repo::ObjectId id{};
  for (uint64_t bound : {ObjectStore::kAnySize, uint64_t{0}, uint64_t{16}}) {
    auto got = quorvix::repo::ReadLooseObject(path, id, bound);
    if (!got) continue;
    if (got->loaded()) {
      QXFUZZ_CHECK(got->data().size() == got->size() && got->size() <= bound);
    } else {
      QXFUZZ_CHECK(got->size() > bound && got->data().empty());
    }
  }
  return 0;
}
