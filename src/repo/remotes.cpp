#include "repo/remotes.h"

#include <cstring>
#include <string_view>

#include "repo/config_file.h"

namespace quorvix::repo {

namespace {

// One part of a refspec as git checks a reference name: components separated by
// "/", none empty, none starting with "." or ending with ".lock", no "..", "@{",
// control characters, space, "~^:?[\\"; at most one "*", and only in a pattern.
// A one-level name is allowed, as in a refspec's short form ("main").
bool validRefName(std::string_view name, bool pattern) {
  if (name.empty() || name.front() == '/' || name.back() == '.') return false;
  bool glob_allowed = pattern;
  size_t components = 0;
  std::string_view first;
  for (std::string_view rest = name;;) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    char prev = '\0';
    for (char c : part) {
      if (static_cast<unsigned char>(c) <= ' ' || std::strchr("~^:\\?[", c) != nullptr) return false;
      if ((prev == '.' && c == '.') || (prev == '@' && c == '{')) return false;
      if (c == '*') {
        if (!glob_allowed) return false;
        glob_allowed = false;
      }
      prev = c;
    }
    if (components++ == 0) first = part;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // A first component in capitals and underscores ("HEAD", "FETCH_HEAD") stands alone.
  const bool caps = !first.empty() && first.front() != '_' && first.back() != '_' &&
                    first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos;
  return components == 1 || !caps;
}

// A fetch refspec, "[+]<src>[:<dst>]", checked as git checks it: each side empty
// or a valid name, and a "*" on one side only with a "*" on the other.
bool validFetchRefspec(std::string_view refspec) {
  refspec = refspec.substr(0, refspec.find('\0'));  // the value as a C string
  if (refspec.starts_with('+')) refspec.remove_prefix(1);
  const size_t colon = refspec.rfind(':');
  const std::string_view src = refspec.substr(0, colon);
  const std::string_view dst = colon == std::string_view::npos ? std::string_view() : refspec.substr(colon + 1);
  const bool dst_glob = dst.find('*') != std::string_view::npos;
  const bool src_glob = src.find('*') != std::string_view::npos;
  if (src_glob ? (colon == std::string_view::npos || !dst_glob) : dst_glob) return false;
  return (src.empty() || validRefName(src, src_glob)) && (dst.empty() || validRefName(dst, dst_glob));
}

struct InsteadOf {
  std::string prefix;  // the insteadOf value
  std::string base;    // the url section's name
};

std::string Rewrite(const std::string& url, const std::vector<InsteadOf>& rules) {
  const InsteadOf* best = nullptr;
  for (const InsteadOf& r : rules) {
    if (url.starts_with(r.prefix) && (best == nullptr || r.prefix.size() > best->prefix.size())) best = &r;
  }
  if (best == nullptr) return url;
  return best->base + url.substr(best->prefix.size());
}

}  // namespace

Result<std::vector<Remote>> ListRemotes(const std::string& admin_dir) {
  auto entries = ReadConfigFile(admin_dir + "/config");
  if (!entries) return std::unexpected(entries.error());
  if (!*entries) return std::vector<Remote>{};
  return RemotesFromConfig(**entries);
}

Result<std::vector<Remote>> RemotesFromConfig(const std::vector<ConfigEntry>& entries) {
  struct Collected {
    std::string name;
    std::vector<std::string> urls;
    std::vector<std::string> push_urls;
  };
  std::vector<Collected> remotes;
  std::vector<InsteadOf> rules;

  for (const ConfigEntry& e : entries) {
    // Names come normalised as section[.subsection].key, section and key in lower case.
    std::string_view name = e.name;
    std::string value = e.value;
    size_t first = name.find('.');
    size_t last = name.rfind('.');
    if (first == std::string_view::npos || first == last) continue;
    std::string_view section = name.substr(0, first);
    std::string_view sub = name.substr(first + 1, last - first - 1);
    std::string_view key = name.substr(last + 1);
    if (section == "remote") {
      Collected* r = nullptr;
      for (Collected& c : remotes) {
        if (c.name == sub) r = &c;
      }
      if (r == nullptr) r = &remotes.emplace_back(Collected{std::string(sub), {}, {}});
      if (key == "url") {
        r->urls.push_back(std::move(value));
      } else if (key == "pushurl") {
        r->push_urls.push_back(std::move(value));
      } else if (key == "fetch") {
        if (!validFetchRefspec(value)) return Fail("'" + value + "' is not a valid refspec.", ErrorCode::Corrupt);
      }
    } else if (section == "url" && key == "insteadof") {
      rules.push_back(InsteadOf{std::move(value), std::string(sub)});
    }
  }

  std::vector<Remote> out;
  out.reserve(remotes.size());
  for (Collected& c : remotes) {
    Remote r;
    r.name = std::move(c.name);
    for (const std::string& u : c.urls) r.urls.push_back(Rewrite(u, rules));
    for (const std::string& u : c.push_urls) r.urls.push_back(Rewrite(u, rules));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quorvix::repo
