#include "support/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "support/strings.h"

namespace quorvix {

std::string RedactUrlPassword(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority = scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  if (authority_end == authority) return std::string(url);
  const size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const size_t colon = url.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

}  // namespace quorvix

namespace quorvix {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string PublicRemoteUrl(std::string_view url) {
  size_t authority = 0;
  if (StartsWithNoCase(url, "https://")) {
    authority = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    authority = 7;
  } else {
    return RedactUrlPassword(url);
  }
  // The user information ends at the last '@' before the path. A '?' or '#' in a
  // token must not end it early, or part of the token would stay.
  const size_t path = std::min(url.find('/', authority), url.size());
  const size_t at = url.substr(authority, path - authority).rfind('@');
  const size_t host = at == std::string_view::npos ? authority : authority + at + 1;
  std::string_view rest = url.substr(host);
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  return std::string(url.substr(0, authority)) + std::string(rest);
}

}  // namespace quorvix

namespace quorvix {

namespace {

// The port a scheme uses when the URL names none.
std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git") return "22";
  if (scheme == "git") return "9418";
  if (scheme == "ftp") return "21";
  if (scheme == "ftps") return "990";
  return "";
}

// "host", "host:port" or "[v6]:port", lower-cased, without the scheme's default port.
std::string hostAndPort(std::string_view authority, std::string_view scheme) {
  std::string_view host = authority;
  std::string_view port;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  std::string out = AsciiLower(host);
  if (!port.empty() && port != defaultPort(scheme)) out += ":" + std::string(port);
  return out;
}

// git's rule for "[user@]host:path": a colon before any slash. A single letter
// before it is a Windows drive ("C:/repo"), not a host.
bool scpLike(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (url.substr(0, colon).find('/') != std::string_view::npos) return false;
  if (colon == 1 && std::isalpha(static_cast<unsigned char>(url[0])) && url.size() > 2 &&
      (url[2] == '/' || url[2] == '\\')) {
    return false;
  }
  return true;
}

std::string joinHostPath(std::string host, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (host.empty()) return "/" + std::string(path);
  if (!path.empty()) host += "/" + std::string(path);
  return host;
}

// Hosts that ignore the letter case of a repository's path: "github.com/Org/Repo"
// and "github.com/org/repo" are one repository there.
bool caseInsensitiveHost(std::string_view host) {
  return host == "github.com" || host == "www.github.com" || host == "gitlab.com" || host == "www.gitlab.com" ||
         host == "bitbucket.org" || host == "www.bitbucket.org" || host == "dev.azure.com" ||
         host == "ssh.dev.azure.com" || host == "vs-ssh.visualstudio.com" || host.ends_with(".visualstudio.com");
}

// Azure DevOps writes one repository as "dev.azure.com/org/project/_git/repo"
// (HTTPS), "ssh.dev.azure.com/v3/org/project/repo" (SSH) and, on its older
// hosts, "org.visualstudio.com[/DefaultCollection]/project/_git/repo" and
// "vs-ssh.visualstudio.com/v3/org/project/repo": all give the first form.
std::string azureDevOps(const std::string& address) {
  const size_t slash = address.find('/');
  if (slash == std::string::npos) return address;
  const std::string_view host = std::string_view(address).substr(0, slash);
  std::string_view path = std::string_view(address).substr(slash + 1);
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  auto join = [](std::string_view org, std::string_view project, std::string_view repo) {
    return "dev.azure.com/" + std::string(org) + "/" + std::string(project) + "/_git/" + std::string(repo);
  };
  if ((host == "ssh.dev.azure.com" || host == "vs-ssh.visualstudio.com") && parts.size() == 4 && parts[0] == "v3") {
    return join(parts[1], parts[2], parts[3]);
  }
  if (host.ends_with(".visualstudio.com") && host != "vs-ssh.visualstudio.com") {
    const std::string_view org = host.substr(0, host.size() - std::string_view(".visualstudio.com").size());
    if (!parts.empty() && parts[0] == "defaultcollection") parts.erase(parts.begin());
    if (parts.size() == 3 && parts[1] == "_git") return join(org, parts[0], parts[2]);
  }
  return address;
}

}  // namespace

std::string RepositoryAddress(std::string_view url) {
  url = Trim(url);
  std::string out;
  bool remote = true;
  if (const size_t sep = url.find("://"); sep != std::string_view::npos && sep > 0) {
    const std::string scheme = AsciiLower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    const size_t slash = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out = joinHostPath(hostAndPort(authority, scheme), rest.substr(slash));
  } else if (scpLike(url)) {
    const size_t colon = url.find(':');
    std::string_view host = url.substr(0, colon);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    out = joinHostPath(AsciiLower(host), url.substr(colon + 1));
  } else {
    out = std::string(url);
    remote = false;
  }
  // "repo.git/", "repo/" and "repo/.git" name one repository.
  for (std::string before; before != out && out.size() > 1;) {
    before = out;
    if (out.ends_with('/')) {
      out.pop_back();
    } else if (out.ends_with(".git") && out.size() > 4) {
      out.resize(out.size() - 4);
    }
  }
  if (remote && caseInsensitiveHost(out.substr(0, out.find('/')))) out = azureDevOps(AsciiLower(out));
  return out;
}

}  // namespace quorvix
