/*
 * Builds the setpriv arguments that run a program as kOtherUser and hands that account a directory
 * tree.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/other_user.h"

namespace quorel::testing {

std::string SetprivProgram() { return "/usr/bin/setpriv"; }

std::string CannotActAsOtherUser() {
  if (::geteuid() != 0) return "switching to another user needs root";
  if (::access(SetprivProgram().c_str(), X_OK) != 0) return SetprivProgram() + " is missing";
  return {};
}

// {"/bin/id", "-u"} becomes --reuid=65534 --regid=65534 --clear-groups /bin/id -u; setpriv takes
// the first word that is not an option as the program to run.
std::vector<std::string> AsOtherUser(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(kOtherUser),
                                   "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

void GiveToOtherUser(const std::string& path) {
  // The iterator does not yield `path` itself, hence the separate chown after the loop. lchown
  // changes a symbolic link itself, not the file it points to.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    (void)::lchown(entry.path().c_str(), kOtherUser, kOtherUser);
  }
  (void)::chown(path.c_str(), kOtherUser, kOtherUser);
}

}  // namespace quorel::testing
