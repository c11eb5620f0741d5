// Saves the settings records of saved_records.h, 0, 1, 2, ..., through SaveSettings into the
// configuration directory that HOME and XDG_CONFIG_HOME name, until it is killed; the crash
// test of the settings file kills it at random points. It stops by itself after `limit` saves.
//   settings_saver TAG LIMIT
// Exit status 0 after `limit` saves; 1 with the error on standard error when a save fails;
// 2 for a malformed command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/environment.h"
#include "desktop/settings.h"
#include "saved_records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: settings_saver TAG LIMIT\n");
    return 2;
  }
  const std::string tag = argv[1];
  const long long limit = std::atoll(argv[2]);
  const auto environment = quorel::base::Environment::OfProcess();
  for (long long index = 0; index < limit; ++index) {
    if (auto saved = quorel::desktop::SaveSettings(environment, quorel::testing::SavedRecord(tag, index));
        !saved) {
      std::fprintf(stderr, "save %lld: %s\n", index, saved.error().Message().c_str());
      return 1;
    }
  }
  return 0;
}
