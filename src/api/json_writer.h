#pragma once

// A compact JSON writer for request bodies: no whitespace, keys in the order they
// are written, and the service's text escaping (HTML-sensitive characters, U+2028/9
// and invalid UTF-8 bytes escaped).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::api {

// Appends `s` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view s);

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject() { OpenValue('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { OpenValue('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view key);  // a plain ASCII key, written without escaping
  void String(std::string_view s);
  void Int(int64_t v);
  void Bool(bool v);
  // A value already in JSON form.
  void Raw(std::string_view json);

  void StringArray(const std::vector<std::string>& items);

 private:
  void Separate();
  void OpenValue(char c);
  void Close(char c);

  std::string& out_;
  std::vector<bool> has_items_;  // per open container: a comma is due before the next item
  bool after_key_ = false;
};

}  // namespace quorvix::api
