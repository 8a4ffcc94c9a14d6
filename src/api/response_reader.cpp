/*
 * Turns the body of a service response into a record. Each public parser lists its keys with
 * pointers into a local record and hands the list to ReadObject. That checks the first JSON value
 * with ScanJsonValue, copies it into a padded buffer, and walks the object's fields with simdjson.
 * Match picks the target for each key and Assign converts the value according to the target's
 * pointer type. The first failure ends the walk, and the partly filled record is dropped.
 */
#include <simdjson.h>

#include <charconv>
#include <string>
#include <variant>
#include <vector>

#include "api/json_scan.h"
#include "api/wire.h"
#include "support/strings.h"

namespace quorvix::api {

namespace {

using Target = std::variant<std::string*, int64_t*, bool*, FlexibleTime*>;

// Where the value of one key goes. The target points into the caller's record, which must outlive
// the list.
struct Field {
  std::string_view key;
  Target target;
};

// Letter case ignored the way the service's keys are matched: ASCII case, plus the
// two non-ASCII characters that fold to ASCII letters (long s and the Kelvin sign).
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // substr shortens itself near the end of the key, so these comparisons need no length check.
    // The extra steps of i skip the remaining bytes of the matched character.
    if (key.substr(i, 2) == "\xC5\xBF") {
      out.push_back('s');
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

// An exact match anywhere in the list wins over a folded one, whatever the order. Both sides are
// folded in the second pass because the listed keys hold capitals themselves: "REPOSITORYID" and
// "repositoryId" both become "repositoryid". Returns null for an unknown key.
const Field* Match(const std::vector<Field>& fields, std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  const std::string folded = FoldKey(key);
  for (const Field& f : fields) {
    if (FoldKey(f.key) == folded) return &f;
  }
  return nullptr;
}

const char* KindName(simdjson::ondemand::json_type t) {
  using simdjson::ondemand::json_type;
  switch (t) {
    case json_type::array: return "array";
    case json_type::object: return "object";
    case json_type::number: return "number";
    case json_type::string: return "string";
    case json_type::boolean: return "boolean";
    case json_type::null: return "null";
  }
  return "value";
}

std::unexpected<Error> WrongKind(simdjson::ondemand::json_type t, std::string_view key, std::string_view want) {
  return Fail("json: cannot read " + std::string(KindName(t)) + " into the " + std::string(want) + " field \"" +
                  std::string(key) + "\"",
              ErrorCode::Corrupt);
}

std::unexpected<Error> Reader(simdjson::error_code e) {
  return Fail("json: " + std::string(simdjson::error_message(e)), ErrorCode::Corrupt);
}

// An integer field takes only an integer literal that fits in 64 bits.
Result<int64_t> IntegerToken(std::string_view token, std::string_view key) {
  int64_t v = 0;
  // from_chars stops at the first character that is not part of an integer, so 1.0 and 1e3 leave
  // end short of the token's end and are refused below, even though their values are whole.
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return Fail(
        "json: number " + std::string(token) + " is out of range for the integer field \"" + std::string(key) + "\"",
        ErrorCode::Corrupt);
  }
  if (ec != std::errc() || end != token.data() + token.size()) {
    return Fail(
        "json: cannot read number " + std::string(token) + " into the integer field \"" + std::string(key) + "\"",
        ErrorCode::Corrupt);
  }
  return v;
}

// Writes one value through the field's pointer. limit is the end of the buffer the value lies in.
// A key that occurs twice is assigned twice, so the later value stands, except that a later null
// changes nothing in a text, integer or boolean field.
Status Assign(const Field& field, simdjson::ondemand::value value, const char* limit) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (auto e = value.type().get(type)) return Reader(e);
  // simdjson's raw token runs up to the next token, so it can carry trailing white space, which
  // would break the comparisons and the end check in IntegerToken.
  std::string_view token = TrimRight(value.raw_json_token(), kJsonSpace);

  // Handled before the null check below, since null must reset a time rather than leave it alone.
  if (auto* time = std::get_if<FlexibleTime*>(&field.target)) {
    // The time reader sees the value's own text; null gives the zero instant.
    if (type == json_type::object || type == json_type::array) {
      // For a container the raw token is just its opening bracket. Scanning on from there gets the
      // whole text, which no time form accepts but which the error message then quotes.
      std::string_view rest(token.data(), static_cast<size_t>(limit - token.data()));
      if (auto end = ScanJsonValue(rest, 0)) token = rest.substr(0, *end);
    }
    auto t = ParseFlexibleTime(token);
    if (!t) return std::unexpected(t.error());
    (*time)->time = *t;
    return {};
  }
  if (type == json_type::null) return {};  // leaves the field as it was
  if (auto* text = std::get_if<std::string*>(&field.target)) {
    if (type != json_type::string) return WrongKind(type, field.key, "text");
    **text = DecodeJsonString(token);
  } else if (auto* integer = std::get_if<int64_t*>(&field.target)) {
    if (type != json_type::number) return WrongKind(type, field.key, "integer");
    auto v = IntegerToken(token, field.key);
    if (!v) return std::unexpected(v.error());
    **integer = *v;
  } else if (auto* boolean = std::get_if<bool*>(&field.target)) {
    if (type != json_type::boolean) return WrongKind(type, field.key, "boolean");
    **boolean = token == "true";
  }
  return {};
}

// The raw text of a key, quotes excluded, from simdjson's pointer just past the
// opening quote; the text was checked before, so the closing quote is there.
std::string_view RawKey(const char* start, const char* limit) {
  // A backslash is skipped together with the character after it, so the quote in a\"b does not end
  // the key.
  const char* p = start;
  while (p < limit && *p != '"') p += (*p == '\\') ? 2 : 1;
  return std::string_view(start, static_cast<size_t>(p - start));
}

Status ReadObject(std::string_view body, std::string_view record, const std::vector<Field>& fields) {
  size_t start = 0;
  while (start < body.size() && IsJsonSpace(body[start])) ++start;
  // Caught here so that a blank body gets its own message instead of the scanner's.
  if (start == body.size()) return Fail("json: empty body", ErrorCode::Corrupt);
  // Only the first value counts; whatever follows is not read at all.
  auto end = ScanJsonValue(body, start);
  if (!end) return Fail("json: " + end.error().message(), ErrorCode::Corrupt);
  std::string_view first = body.substr(start, *end - start);
  // A null body succeeds and leaves the record with its defaults.
  if (first == "null") return {};
  if (first.front() != '{') {
    const char c = first.front();
    // The scan has accepted the value and null and objects are already dealt with, so whatever is
    // left here starts with a digit or a minus sign.
    const char* kind = c == '[' ? "array" : c == '"' ? "string" : (c == 't' || c == 'f') ? "boolean" : "number";
    return Fail("json: cannot read " + std::string(kind) + " as a " + std::string(record) + " object",
                ErrorCode::Corrupt);
  }

  // The text is known to be well-formed; invalid UTF-8 inside strings becomes
  // U+FFFD, which keeps simdjson's UTF-8 check from refusing it.
  simdjson::padded_string padded(ReplaceInvalidUtf8(first));
  // The on-demand document reads from both the parser and the padded buffer as it goes, so both
  // have to stay alive until the loop ends.
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return Reader(e);
  simdjson::ondemand::object object;
  if (auto e = doc.get_object().get(object)) return Reader(e);
  // Taken from the padded copy, not from body, because the key and value pointers below point into
  // that copy.
  const char* limit = padded.data() + padded.size();
  for (auto item : object) {
    simdjson::ondemand::field field;
    if (auto e = std::move(item).get(field)) return Reader(e);
    std::string key = DecodeJsonString("\"" + std::string(RawKey(field.key().raw(), limit)) + "\"");
    const Field* target = Match(fields, key);
    if (target == nullptr) continue;  // unknown keys are skipped
    if (auto st = Assign(*target, field.value(), limit); !st) return st;
  }
  return {};
}

}  // namespace

// Keys absent from the body leave their members as the record's construction set them; no key is
// required. The list points into r, so r is returned only after ReadObject has finished with it.
Result<RepositoryResponse> ParseRepositoryResponse(std::string_view body) {
  RepositoryResponse r;
  const std::vector<Field> fields = {
      {"id", &r.ID},
      {"name", &r.Name},
      {"url", &r.URL},
      {"path", &r.Path},
      {"firstCommitDate", &r.FirstCommitDate},
      {"lastCommitDate", &r.LastCommitDate},
      {"totalCommits", &r.TotalCommits},
      {"totalAuthors", &r.TotalAuthors},
      {"lastSyncCommit", &r.LastSyncCommit},
      {"lastSyncDate", &r.LastSyncDate},
      {"active", &r.Active},
  };
  if (auto st = ReadObject(body, "RepositoryResponse", fields); !st) return std::unexpected(st.error());
  return r;
}

Result<PushCommitsResponse> ParsePushCommitsResponse(std::string_view body) {
  PushCommitsResponse r;
  const std::vector<Field> fields = {
      {"repositoryId", &r.RepositoryID},         {"commitsReceived", &r.CommitsReceived},
      {"commitsProcessed", &r.CommitsProcessed}, {"commitsSkipped", &r.CommitsSkipped},
      {"lastCommitHash", &r.LastCommitHash},     {"message", &r.Message},
  };
  if (auto st = ReadObject(body, "PushCommitsResponse", fields); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace quorvix::api
