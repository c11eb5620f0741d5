// Acting as a second account of this computer: commands run under another user id through
// setpriv(1), which needs root (as CI runs). Tests that need it skip with the reason otherwise.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorel::testing {

// The other account: "nobody", which every Debian system has.
inline constexpr uid_t kOtherUser = 65534;

// Empty when this process can start commands as kOtherUser; otherwise why not.
[[nodiscard]] std::string CannotActAsOtherUser();

// The arguments of setpriv (the program, SetprivProgram()) that run `command` (its first
// element an absolute path) as kOtherUser with its group and no supplementary groups.
[[nodiscard]] std::vector<std::string> AsOtherUser(const std::vector<std::string>& command);
[[nodiscard]] std::string SetprivProgram();

// Makes `path` (a directory the test made) the other account's own, so it can serve as its home.
void GiveToOtherUser(const std::string& path);

}  // namespace quorel::testing
