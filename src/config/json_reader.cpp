/*
 * Flattens the top level of a JSON object into lower-cased names and text values. The root, object
 * and fields refer to memory the parser owns, so the parser must outlive the loop; the map holds
 * its own copies.
 */
#include <simdjson.h>

#include <string>

#include "config/values.h"
#include "support/strings.h"

namespace quorvix::config {

Result<Values> ParseJson(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root); err) {
    return Fail("json: " + std::string(simdjson::error_message(err)), ErrorCode::Usage);
  }
  Values values;
  if (root.is_null()) return values;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return Fail("json: the top level is not an object", ErrorCode::Usage);
  for (auto field : object) {
    std::string name = AsciiLower(field.key);
    simdjson::dom::element v = field.value;
    switch (v.type()) {
      // Null also removes what an earlier spelling of the name stored: {"A":1,"a":null} leaves no
      // entry.
      case simdjson::dom::element_type::NULL_VALUE: values.erase(name); break;
      case simdjson::dom::element_type::STRING: values[name] = std::string(std::string_view(v)); break;
      case simdjson::dom::element_type::INT64: values[name] = std::to_string(int64_t(v)); break;
      // simdjson gives this type to integers above the int64_t range.
      case simdjson::dom::element_type::UINT64: values[name] = std::to_string(uint64_t(v)); break;
      case simdjson::dom::element_type::DOUBLE: values[name] = PlainDecimal(double(v)); break;
      case simdjson::dom::element_type::BOOL: values[name] = bool(v) ? "true" : "false"; break;
      // Unlike null, a nested value leaves its key present, with empty text.
      case simdjson::dom::element_type::ARRAY:
      case simdjson::dom::element_type::OBJECT: values[name] = ""; break;
    }
  }
  return values;
}

}  // namespace quorvix::config
