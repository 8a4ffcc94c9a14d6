#pragma once

#include <string>
#include <string_view>

#include "repo/commit.h"

namespace quorvix::repo {

// Whether a commit's declared encoding leaves its text as UTF-8: none declared,
// or "UTF-8" / "UTF8" in any case.
bool IsUtf8Encoding(std::string_view encoding);

// `text` converted from `encoding` to UTF-8. The text is returned as it is when
// the encoding is UTF-8 or unknown, or when the text is not valid in it.
std::string ToUtf8(std::string_view text, std::string_view encoding);

// Converts the message and the author's and committer's names and e-mails of a
// commit that declares another encoding than UTF-8, each as ToUtf8 does.
void ConvertToUtf8(CommitObject& commit);

}  // namespace quorvix::repo
