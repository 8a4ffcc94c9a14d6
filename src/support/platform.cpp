// What the platform layer does alike on every platform.
#include <cstring>

#include "support/platform.h"

namespace quorvix::platform {

// Holds the members of MappedFile that make no system call themselves, the lower-cased errno texts
// and the choice of a certificate store. A move empties its source, so a mapping has one owner and
// the platform's reset() unmaps it once.
MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping goes first, or its address would be lost.
    reset();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() { reset(); }

std::string ErrorText(int err) {
  std::string reason = std::strerror(err);
  // Only an ASCII capital changes: "No such file" becomes "no such file".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

CertificateStore FirstCertificateStore(const std::vector<CertificatePlace>& places) {
  for (const CertificatePlace& place : places) {
    auto status = Stat(place.path);
    if (!status) continue;
    if (place.directory && status->kind == FileKind::Directory) return {.file = {}, .directory = place.path};
    if (!place.directory && status->kind == FileKind::Regular) return {.file = place.path, .directory = {}};
  }
  return {};
}

}  // namespace quorvix::platform
