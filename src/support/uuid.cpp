#include "support/uuid.h"

#include <uuid/uuid.h>

namespace quorvix {

std::string UuidV5Url(std::string_view name) {
  const uuid_t* ns = uuid_get_template("url");
  uuid_t out;
  uuid_generate_sha1(out, *ns, name.data(), name.size());
  char text[37];
  uuid_unparse_lower(out, text);
  return std::string(text, 36);
}

}  // namespace quorvix
