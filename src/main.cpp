#include "commands/app.h"

int main(int argc, char** argv) { return quorvix::commands::Main(argc, argv); }
