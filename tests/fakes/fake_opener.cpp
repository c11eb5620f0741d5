#include "fakes/fake_opener.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quorel::testing {
namespace {

std::string PathWith(const std::string& dir) {
  const auto current = base::Environment::OfProcess().Get("PATH");
  return current ? dir + ":" + *current : dir;
}

void WriteScript(const std::string& path, const std::string& log) {
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace

FakeOpener::FakeOpener() : log_(dir_.File("opened.log")), environment_{{"PATH", PathWith(dir_.Path())}} {
  WriteScript(dir_.File("xdg-open"), log_);
  WriteScript(dir_.File("open"), log_);
}

std::vector<std::string> FakeOpener::Urls() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FakeOpener::WaitFor(std::size_t count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return Urls().size() >= count; }, limit);
}

}  // namespace quorel::testing
