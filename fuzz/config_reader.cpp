// Configuration files of every supported type, through the module's reader with
// a file on disk. The first byte picks the type; the rest is the content.

#include "config/config.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTypes[] = {"yaml", "yml", "json", "toml", "env", "dotenv"};
  if (size == 0) return 0;
  const char* type = kTypes[data[0] % 6];
  std::string path = qxfuzz::ScratchDir() + "/config." + type;
  qxfuzz::WriteWholeFile(path, qxfuzz::Text(data + 1, size - 1));
  (void)quorvix::config::detail::ReadConfig(path);
  return 0;
}
