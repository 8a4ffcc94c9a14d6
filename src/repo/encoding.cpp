#include "repo/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "support/strings.h"

namespace quorvix::repo {

namespace {

// One conversion descriptor from a declared encoding to UTF-8.
class Converter {
 public:
  explicit Converter(std::string_view encoding) {
    // The name comes from the commit: a '/' would let it choose iconv's
    // transliteration or ignore modes, which silently alter the text.
    if (encoding.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return;
    cd_ = iconv_open("UTF-8", std::string(encoding).c_str());
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != none(); }

  // The converted text, or nothing when it is not valid in the encoding.
  std::optional<std::string> Convert(std::string_view text) {
    if (text.empty()) return std::string();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    size_t used = 0;
    bool flushing = false;  // input done: write what a stateful encoding still holds
    for (;;) {
      char* dst = out.data() + used;
      size_t out_left = out.size() - used;
      size_t r = flushing ? iconv(cd_, nullptr, nullptr, &dst, &out_left) : iconv(cd_, &in, &in_left, &dst, &out_left);
      used = out.size() - out_left;
      if (r == kFailed) {
        if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not valid in the encoding
        out.resize(out.size() * 2);
        continue;
      }
      if (flushing) break;
      flushing = true;
    }
    out.resize(used);
    return out;
  }

 private:
  static constexpr size_t kFailed = static_cast<size_t>(-1);
  static iconv_t none() { return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)); }
  iconv_t cd_ = none();
};

void ConvertField(Converter& converter, std::string& field) {
  if (auto converted = converter.Convert(field)) field = std::move(*converted);
}

}  // namespace

bool IsUtf8Encoding(std::string_view encoding) {
  return encoding.empty() || EqualsIgnoringAsciiCase(encoding, "utf-8") || EqualsIgnoringAsciiCase(encoding, "utf8");
}

std::string ToUtf8(std::string_view text, std::string_view encoding) {
  if (IsUtf8Encoding(encoding)) return std::string(text);
  Converter converter(encoding);
  if (!converter.ok()) return std::string(text);
  auto converted = converter.Convert(text);
  return converted ? std::move(*converted) : std::string(text);
}

void ConvertToUtf8(CommitObject& commit) {
  if (IsUtf8Encoding(commit.encoding)) return;
  Converter converter(commit.encoding);
  if (!converter.ok()) return;
  ConvertField(converter, commit.message);
  ConvertField(converter, commit.author.name);
  ConvertField(converter, commit.author.email);
  ConvertField(converter, commit.committer.name);
  ConvertField(converter, commit.committer.email);
}

}  // namespace quorvix::repo
