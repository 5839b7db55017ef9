#include "app/dialog_launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/exit_status.h"
#include "common/terminal_text.h"

namespace {

// This executable's folder with a closing slash, as the kernel names it.
std::string OwnFolder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

int ExecDialogProgram(const char* name, const std::vector<std::string>& arguments) {
  const std::string folder = OwnFolder();
  if (folder.empty()) {
    WriteErrorLine(std::string("mirvo: cannot find the folder of this program: ") +
                   std::strerror(errno));
    return kExitFailed;
  }
  const std::string program = folder + kDialogProgramName;
  std::vector<char*> argv{const_cast<char*>(name)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // The folder is wherever the program was put, by whatever name it has.
  WriteErrorLine("mirvo: cannot start " + program + ": " + std::strerror(errno));
  return kExitFailed;
}
