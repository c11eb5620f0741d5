// An X11 application owning the CLIPBOARD selection with several forms of one item at once (the
// x11_selection_owner_linux tool), such as a password manager offering its secret mark beside
// the text, which xclip cannot do.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/display.h"
#include "support/test_support.h"

namespace quorel::testing {

using ClipboardForms = std::vector<std::pair<std::string, std::string>>;

// A second item the owner copies once it has served `after_target` of the first one.
struct NextCopy {
  std::string after_target;
  ClipboardForms forms;
};

// Starts an owner of `display`'s clipboard offering each form (target, data), its data and log
// kept in `dir`, and returns once it owns the selection; throws std::runtime_error (with its
// log) when it does not within a few seconds. It ends when another client takes the selection,
// or with the returned process.
[[nodiscard]] ChildProcess OwnClipboard(const std::string& display, const ClipboardForms& forms,
                                        const TempDir& dir,
                                        const std::optional<NextCopy>& next = std::nullopt);

}  // namespace quorel::testing
