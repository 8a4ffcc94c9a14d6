#include <string>
#include <vector>

#include "commands/app.h"
#include "support/platform.h"

int main(int argc, char** argv) {
  quorvix::platform::PrepareConsole();
  // libcurl's TLS back end would write every session's secrets to the file this
  // names, readable by anyone who can read that file. Nothing here needs it, so
  // it is dropped before any connection, in every build.
  quorvix::platform::UnsetEnvironmentVariable("SSLKEYLOGFILE");
  // UTF-8 whatever the system's code page (Windows' narrow arguments are not).
  std::vector<std::string> args = quorvix::platform::Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return quorvix::commands::Main(static_cast<int>(args.size()), pointers.data());
}
