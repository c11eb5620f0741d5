#include "base/core/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "base/core/fs.h"
#include "base/core/mutex.h"
#include "base/core/no_destructor.h"

namespace quorel::base {
namespace {

using Sink = std::function<void(std::string_view line)>;

// The sink is swapped under this lock and copied out of it, so a line in flight keeps the sink
// it started with alive while another thread replaces it.
struct SinkSlot {
  Mutex mutex;
  std::shared_ptr<const Sink> sink QUOREL_GUARDED_BY(mutex);
};

// Never destroyed, so that a line logged while static objects are torn down still finds it.
SinkSlot& GlobalSinkSlot() {
  static NoDestructor<SinkSlot> slot;
  return *slot;
}

std::shared_ptr<const Sink> CurrentSink() {
  SinkSlot& slot = GlobalSinkSlot();
  const MutexLock lock(slot.mutex);
  return slot.sink;
}

std::string LineFor(std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(static_cast<std::size_t>(length) + message.size() + 1);
  line.append(stamp, static_cast<std::size_t>(length));
  line.append(message);
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

// Held only by the logger, around its write to standard error: a pipe keeps a write in one
// piece only up to PIPE_BUF bytes, and a longer line must still not mix with another.
Mutex& StderrMutex() {
  static NoDestructor<Mutex> mutex;
  return *mutex;
}

// One write() for the whole line, finished only where a signal or a full pipe cut it short. A
// line that cannot be written has nowhere else to go.
void WriteToStderr(std::string_view line) {
  const MutexLock lock(StderrMutex());
  static_cast<void>(WriteAll(STDERR_FILENO, line));
}

}  // namespace

void LogLine(std::string_view message) {
  const std::string line = LineFor(message);
  if (const std::shared_ptr<const Sink> sink = CurrentSink()) {
    (*sink)(line);
  } else {
    WriteToStderr(line);
  }
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  std::shared_ptr<const Sink> replacement = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  SinkSlot& slot = GlobalSinkSlot();
  {
    const MutexLock lock(slot.mutex);
    slot.sink.swap(replacement);  // the old sink is released after the lock
  }
}

}  // namespace quorel::base
