#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "repo/object_store.h"
#include "support/error.h"

namespace quorvix::repo {

// A loose object: one zlib stream holding "<type> <size>\0" and the content.
// Inflated with zlib rather than libdeflate because zlib inflates a stream in
// steps: the header first, so that a large object's size is known before its
// content is inflated (and never inflated when it is past `max_size`), then the
// content straight into a buffer of that size.
//
// `compressed` is the file's content; `id` names the object in errors. Fails with
// ErrorCode::Corrupt when the bytes are not such a stream, when the header is
// malformed or names an unknown type, or when the content is not exactly the
// size the header declares.
Result<RawObject> InflateLooseObject(std::string_view compressed, const ObjectId& id, uint64_t max_size);

// The object in the loose object file at `path`: "object not found"
// (ErrorCode::NotFound) when there is no such file; a file that is not a regular
// file is corrupt, one the system refuses to read an IO error.
Result<RawObject> ReadLooseObject(const std::string& path, const ObjectId& id, uint64_t max_size);

// No deflate stream inflates to more than this many bytes per compressed byte (a
// match of 258 bytes coded in two bits): a declared size past it is forged.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

}  // namespace quorvix::repo
