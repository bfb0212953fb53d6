/*
 * Turns the program's arguments into a mutable, null-terminated pointer array and returns the
 * driver's result as exit status.
 */
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return RunDorvPCE(static_cast<int>(arguments.size()), pointers.data());
}
