/*
 * Rewrites commit text as UTF-8 and keeps the original bytes wherever conversion is not possible.
 */
#include "repo/encoding.h"

#include <optional>

#include "support/platform.h"
#include "support/strings.h"

namespace quorvix::repo {

namespace {

using Converter = platform::EncodingConverter;

// A field that does not convert keeps its bytes, while the commit's other fields may still be
// converted.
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

// One converter serves all five fields. commit.encoding keeps its value, so a second call on the
// same commit would convert the converted text again.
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
