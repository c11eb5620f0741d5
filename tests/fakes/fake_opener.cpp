#include "fakes/fake_opener.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quorel::testing {
namespace {

std::string path_with(const std::string& dir) {
  const auto current = base::Environment::of_process().get("PATH");
  return current ? dir + ":" + *current : dir;
}

void write_script(const std::string& path, const std::string& log) {
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace

FakeOpener::FakeOpener() : log_(dir_.file("opened.log")), environment_{{"PATH", path_with(dir_.path())}} {
  write_script(dir_.file("xdg-open"), log_);
  write_script(dir_.file("open"), log_);
}

std::vector<std::string> FakeOpener::urls() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FakeOpener::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([&] { return urls().size() >= count; }, limit);
}

}  // namespace quorel::testing
