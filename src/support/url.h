#pragma once

#include <string>
#include <string_view>

namespace quorvix {

// A URL with the password of its user information replaced by "xxxxx"
// ("https://user:secret@host/x" -> "https://user:xxxxx@host/x"); anything else,
// scp-like addresses included, comes back unchanged.
std::string RedactUrlPassword(std::string_view url);

// A remote's URL as it may be shown and uploaded. An http or https URL loses its
// whole user information (a token is often written there as the user name), its
// query and its fragment: "https://ghp_x@github.com/a/b.git?x#y" ->
// "https://github.com/a/b.git". Other URLs get RedactUrlPassword.
std::string PublicRemoteUrl(std::string_view url);

}  // namespace quorvix

namespace quorvix {

// A remote's URL reduced to what names the repository, so that every way of
// writing one address gives one text: "git@github.com:org/repo.git",
// "ssh://git@github.com/org/repo" and "https://user@GitHub.com:443/org/repo.git/"
// all give "github.com/org/repo". The scheme, the user information, the scheme's
// default port, a query, a fragment and trailing ".git" and "/" are dropped and
// the host lower-cased; the path keeps its case, except on hosts that ignore it
// (GitHub, GitLab.com, Bitbucket, Azure DevOps), where it is lower-cased too.
// Azure DevOps' SSH and older forms become its HTTPS form:
// "git@ssh.dev.azure.com:v3/Org/Proj/Repo" gives "dev.azure.com/org/proj/_git/repo".
// A local path stays a path ("/srv/git/repo.git" and "file:///srv/git/repo" give
// "/srv/git/repo").
std::string RepositoryAddress(std::string_view url);

}  // namespace quorvix
