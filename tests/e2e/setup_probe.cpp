// A stand-in for an installer's setup program under Wine: it writes what it saw to
// %PROBE_DIR%\<its own name>.log (written whole, then renamed into place): the parameters it was
// given, the installer's path from "sfxname", its current folder and the entries there, sorted.
// It first waits half a second, so that a run that does not wait for it has gone on meanwhile, and
// ends with the exit code in %PROBE_EXIT% (0 without it).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string variable(const char* name) {
  char value[2048] = {};
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? value : "";
}

// The command line after the program's own name.
std::string parameters() {
  const char* line = GetCommandLineA();
  if (*line == '"') {
    line = std::strchr(line + 1, '"');
    line = line != nullptr ? line + 1 : "";
  } else {
    while (*line != 0 && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  return line;
}

std::string entries() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Sleep(500);
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string name = module;
  name = name.substr(name.find_last_of("\\/") + 1);
  name = name.substr(0, name.find_last_of('.'));
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  const std::string text = "args:" + parameters() + "\nsfxname:" + variable("sfxname") +
                           "\npwd:" + folder + "\n" + entries();
  const std::string log = variable("PROBE_DIR") + "\\" + name + ".log";
  HANDLE file = CreateFileA((log + ".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExA((log + ".part").c_str(), log.c_str(), MOVEFILE_REPLACE_EXISTING);
  return std::atoi(variable("PROBE_EXIT").c_str());
}
