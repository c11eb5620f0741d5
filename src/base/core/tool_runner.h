// How the clipboard layers and the installer run their tools. Production code uses
// DefaultToolRunner(), which runs the tool for real with a time limit of kToolTimeLimit, so that a
// hung tool can never freeze the watcher, and stops it at once when the caller's context ends;
// tests substitute a recording runner.
//
// Threading: a ToolRunner may be called from several threads at once.
#pragma once

#include <functional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/process.h"

namespace quorel::base {

inline constexpr Duration kToolTimeLimit = std::chrono::seconds(10);

// Runs one tool on behalf of a caller whose context is ctx and returns its captured standard
// output (see RunProcess). The command is taken by value so that a large standard input
// is moved, not copied.
using ToolRunner = std::function<Result<std::string>(const Context& ctx, ProcessSpec command)>;

// RunProcess with `limit` applied to every command that sets no limit of its own. A tool
// that overruns is killed and the run fails with "<path> did not finish within <limit>"; one
// still running when ctx ends is killed and the run fails with Error::Cancelled().
[[nodiscard]] ToolRunner LimitedToolRunner(Duration limit);

// LimitedToolRunner(kToolTimeLimit).
[[nodiscard]] ToolRunner DefaultToolRunner();

}  // namespace quorel::base
