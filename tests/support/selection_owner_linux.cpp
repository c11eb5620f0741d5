/*
 * Starts a helper process that owns the clipboard of a display and returns once it has reported
 * so. The data of each form goes through a file in the test's directory, named on the helper's
 * command line, and the helper's log tells when it is ready.
 */
#include "support/selection_owner_linux.h"

#include <atomic>
#include <stdexcept>

#include "base/core/fs.h"

namespace quorel::testing {

namespace {

// TARGET=FILE arguments, each form's data written to a file named from `prefix`.
void AddForms(std::vector<std::string>& argv, const ClipboardForms& forms, const std::string& prefix) {
  // With prefix "owner1" the first form is written to "owner1-form0" and passed as its target
  // name, "=" and that file. The index keeps forms of one owner apart.
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string file = prefix + "-form" + std::to_string(i);
    if (!base::WriteFile(file, forms[i].second, 0600)) throw std::runtime_error("cannot write " + file);
    argv.push_back(forms[i].first + "=" + file);
  }
}

}  // namespace

ChildProcess OwnClipboard(const std::string& display, const ClipboardForms& forms, const TempDir& dir,
                          const std::optional<NextCopy>& next) {
  // Each owner's files apart from those of earlier ones in the same directory.
  static std::atomic<int> owners = 0;
  // The counter is atomic, so concurrent calls get different prefixes too.
  const std::string prefix = dir.File("owner" + std::to_string(++owners));
  ChildProcess::Options options;
  options.argv = {TestTool("x11_selection_owner_linux")};
  AddForms(options.argv, forms, prefix);
  if (next) {
    // The order matters: forms before --then-after belong to the first copy, those after it to
    // `next`. The "-next" in the prefix keeps the second set from overwriting the files of the
    // first.
    options.argv.insert(options.argv.end(), {"--then-after", next->after_target});
    AddForms(options.argv, next->forms, prefix + "-next");
  }
  options.env = {"DISPLAY=" + display};
  options.log_path = prefix + ".log";
  ChildProcess owner(options);
  // Without this wait a test could read the clipboard before the new owner holds it. A log that
  // cannot be read yet counts as empty, so polling goes on.
  if (!WaitUntil([&] { return base::ReadFile(options.log_path).value_or("").starts_with("owned"); })) {
    throw std::runtime_error("the clipboard owner did not start: " +
                             base::ReadFile(options.log_path).value_or(""));
  }
  return owner;
}

}  // namespace quorel::testing
