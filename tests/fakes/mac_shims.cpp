#include "fakes/mac_shims.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/core/fs.h"

namespace quorel::testing {

MacShims::MacShims() { std::filesystem::create_directories(dir_); }

clipboard::MacTools MacShims::Tools() const {
  return {.pbpaste = TestTool("pbpaste"), .pbcopy = TestTool("pbcopy"), .osascript = TestTool("osascript")};
}

base::ToolRunner MacShims::Runner(base::ToolRunner inner) const {
  return [inner = std::move(inner), entry = EnvEntry()](const base::Context& ctx, base::ProcessSpec command) {
    command.env.push_back(entry);
    return inner(ctx, std::move(command));
  };
}

std::string MacShims::EnvEntry() const { return "QUOREL_SHIM_CLIPBOARD=" + dir_; }

void MacShims::Set(const std::string& form, std::string_view data) const {
  std::ofstream out(dir_ + "/" + form, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::optional<std::string> MacShims::Get(const std::string& form) const {
  auto data = base::ReadFile(dir_ + "/" + form);
  if (!data) return std::nullopt;
  return *data;
}

void MacShims::Clear() const {
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void MacShims::CopyOnNextRun(const std::string& tool,
                             const std::vector<std::pair<std::string, std::string>>& forms) const {
  std::filesystem::remove_all(dir_ + "/next");
  std::filesystem::create_directories(dir_ + "/next");
  for (const auto& [form, data] : forms) Set("next/" + form, data);
  Set("copy-on-" + tool, "");
}

clipboard::PasteboardSources MacShims::Pasteboard() const {
  return {
      .change_count = [dir = dir_]() -> std::optional<std::int64_t> {
        return std::stoll(base::ReadFile(dir + "/changes").value_or("0"));
      },
      .types = [dir = dir_]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> types;
        std::istringstream lines(base::ReadFile(dir + "/types").value_or(""));
        for (std::string line; std::getline(lines, line);) types.push_back(line);
        return types;
      },
  };
}

}  // namespace quorel::testing
