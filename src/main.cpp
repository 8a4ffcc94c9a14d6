#include <cstdlib>

#include "commands/app.h"

int main(int argc, char** argv) {
  // libcurl's TLS back end would write every session's secrets to the file this
  // names, readable by anyone who can read that file. Nothing here needs it, so
  // it is dropped before any connection, in every build.
  ::unsetenv("SSLKEYLOGFILE");
  return quorvix::commands::Main(argc, argv);
}
