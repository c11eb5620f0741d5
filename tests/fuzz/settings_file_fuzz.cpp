// The settings file as LoadSettings reads it. Any file either fails to decode with the
// configuration error or gives a normalised record; a record that validates is saved and read
// back unchanged with mode 0600 and no temporary file left, and one that does not is refused
// with its validation message and leaves the file as it was.
//
// The program's environment points HOME and XDG_CONFIG_HOME at a directory of its own.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/core/environment.h"
#include "base/core/fs.h"
#include "base/core/utf8.h"
#include "base/formats/text_forms.h"
#include "desktop/settings.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

// The scratch home and the settings file inside it, fixed by LLVMFuzzerInitialize.
std::string& Home() {
  static std::string path;
  return path;
}

std::string& ConfigFile() {
  static std::string path;
  return path;
}

base::Environment& ScratchEnvironment() {
  static base::Environment environment;
  return environment;
}

void RemoveHome() {
  std::error_code ignored;
  std::filesystem::remove_all(Home(), ignored);
}

bool IsTrimmed(std::string_view text) { return base::TrimSpace(text) == text; }

void CheckSaved(const desktop::Settings& settings) {
  Require(desktop::SaveSettings(ScratchEnvironment(), settings).has_value(), "a valid record saves");
  struct stat info {};
  Require(::stat(ConfigFile().c_str(), &info) == 0 && (info.st_mode & 07777) == 0600,
          "the file has mode 0600");
  Require(!std::filesystem::exists(ConfigFile() + ".tmp"), "no temporary file is left");
  const auto again = desktop::LoadSettings(ScratchEnvironment());
  Require(again.has_value() && *again == settings, "a saved record reads back unchanged");
}

void CheckRefused(const desktop::Settings& settings, std::string_view file) {
  const auto valid = settings.Validate();
  const auto saved = desktop::SaveSettings(ScratchEnvironment(), settings);
  Require(!saved && saved.error().Message() == valid.error().Message(),
          "an invalid record is refused as such");
  const auto text = base::ReadFile(ConfigFile());
  Require(text.has_value() && *text == file, "a refused save leaves the file as it was");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace quorel::fuzz;
  std::string home = (std::filesystem::temp_directory_path() / "quorel-settings-fuzz-XXXXXX").string();
  Require(::mkdtemp(home.data()) != nullptr, "a scratch home is made");
  const std::string config = home + "/config";
  std::filesystem::create_directories(config + "/quorel");
  ScratchEnvironment() = quorel::base::Environment{{"HOME", home}, {"XDG_CONFIG_HOME", config}};
  Home() = home;
  ConfigFile() = config + "/quorel/config.json";
  std::atexit(RemoveHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::fuzz;
  const std::string_view file = AsText(data, size);
  Require(quorel::base::WriteFile(ConfigFile(), file, 0600).has_value(), "the input is written");
  const auto settings = quorel::desktop::LoadSettings(ScratchEnvironment());
  if (!settings) {
    Require(settings.error().Message().starts_with("read desktop configuration: "),
            "only decoding fails for a readable file");
    return 0;
  }
  Require(IsValidUtf8(settings->server) && IsValidUtf8(settings->token) && IsValidUtf8(settings->name) &&
              IsValidUtf8(settings->device_id),
          "texts are valid UTF-8");
  Require(IsTrimmed(settings->token) && IsTrimmed(settings->name) && IsTrimmed(settings->device_id) &&
              !settings->server.ends_with('/'),
          "texts are normalised");
  Require(settings->poll_interval != quorel::base::Duration::zero(), "a zero interval becomes the default");
  Require(IsTrimmed(settings->server), "the server is trimmed after its slashes");
  quorel::desktop::Settings again = *settings;
  again.Normalize();
  Require(again == *settings, "a second normalisation changes nothing");
  if (settings->Validate()) {
    CheckSaved(*settings);
  } else {
    CheckRefused(*settings, file);
  }
  return 0;
}
