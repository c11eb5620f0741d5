/*
 * Wraps RunProcess in a callable that fills in a missing time limit.
 */
#include "base/core/tool_runner.h"

#include <utility>

namespace quorel::base {

ToolRunner LimitedToolRunner(Duration limit) {
  return [limit](const Context& ctx, ProcessSpec command) {
    // A limit the command already carries wins, even one longer than `limit`.
    if (!command.timeout) command.timeout = limit;
    return RunProcess(ctx, command);
  };
}

ToolRunner DefaultToolRunner() { return LimitedToolRunner(kToolTimeLimit); }

}  // namespace quorel::base
