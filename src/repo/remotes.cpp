#include "repo/remotes.h"

#include <git2.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "repo/config_file.h"

namespace quorvix::repo {

namespace {

Error LastLibgit2Error(std::string_view fallback) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return Error(e->message);
  return Error(std::string(fallback));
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
  static std::once_flag init;
  std::call_once(init, [] { git_libgit2_init(); });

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
        git_refspec* refspec = nullptr;
        if (git_refspec_parse(&refspec, value.c_str(), 1) != 0) {
          return std::unexpected(LastLibgit2Error("invalid refspec"));
        }
        git_refspec_free(refspec);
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
