/*
 * Keeps one port number as text in a file in the configuration directory. The saver creates the
 * directory and writes the number; the loader reads it back, trims, parses and range-checks it,
 * and turns every failure into nullopt, while the saver passes its errors to the caller.
 */
#include "desktop/site/site_port_record.h"

#include <fmt/format.h>

#include "base/core/fs.h"
#include "base/formats/number_parsing.h"
#include "base/formats/text_forms.h"
#include "desktop/settings.h"

namespace quorel::desktop {
namespace {

constexpr std::string_view kFileName = "site-port";
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

std::optional<std::uint16_t> LoadSitePort(const base::Environment& environment) {
  const auto directory = ConfigDirectory(environment);
  if (!directory) return std::nullopt;
  const auto text = base::ReadFile(base::JoinPath({*directory, kFileName}));
  if (!text) return std::nullopt;
  const auto port = base::ParseDecimalInt(base::TrimSpace(*text));
  // Must come before the cast below, which would wrap silently: 70000 would become port 4464.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

base::Status SaveSitePort(const base::Environment& environment, std::uint16_t port) {
  const auto directory = ConfigDirectory(environment);
  if (!directory) return base::Fail(directory.error());
  if (auto made = base::MakeDirs(*directory, kDirectoryMode); !made) return made;
  return base::WriteFileDurably(base::JoinPath({*directory, kFileName}), fmt::format("{}\n", port),
                                kFileMode);
}

}  // namespace quorel::desktop
