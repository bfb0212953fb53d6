// Runs a program with this program's console and command line and presses
// OK on its information box when the box appears, as a person would; exits
// with the program's status. Used to run DorvPCE.exe under Wine from Linux
// test scripts.
//   run_closing_box.exe DorvPCE.exe arguments...
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>

namespace {

struct Search {
  DWORD processId = 0;
  HWND box = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char caption[64];
  if (owner == search->processId && IsWindowVisible(window) && GetWindowTextA(window, caption, sizeof caption) &&
      std::strcmp(caption, "DorvSuite Info") == 0) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

// The command line after this program's own name, as it was given.
const char* RestOfCommandLine() {
  const char* p = GetCommandLineA();
  bool quoted = false;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p)
    if (*p == '"') quoted = !quoted;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

int main() {
  std::string command = RestOfCommandLine();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (command.empty() ||
      !CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    return 125;
  bool dismissed = false;
  while (WaitForSingleObject(child.hProcess, 5) == WAIT_TIMEOUT) {
    if (dismissed) continue;
    Search search;
    search.processId = child.dwProcessId;
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.box) dismissed = PostMessageA(search.box, WM_COMMAND, IDOK, 0) != 0;
  }
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
