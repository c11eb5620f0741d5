// A stand-in for the tools the process runner starts. The first argument picks a behaviour:
//   args                 print each further argument followed by a NUL byte
//   echo N               print N pattern bytes, then copy standard input to standard output
//   emit N               print N pattern bytes
//   exit N               end with exit status N
//   signal N             end by signal N (no core file)
//   sleep S [MARKER]     write the own pid to MARKER (if given), then sleep S seconds
//   linger               fork a child that keeps standard output open and sleeps; print its
//                        pid and exit at once
//   env NAME             print the value of NAME, or "<unset>"
//   env-count NAME       print how many entries of the environment are named NAME
//   sigpipe              print "ignored" or "default": how SIGPIPE is handled here
//   close-stdin          close standard input without reading it, print "closed", exit 0
//   complain N TEXT [R]  write TEXT to standard error R times (once by default), print "done",
//                        end with exit status N
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool EmitPattern(std::size_t count) {
  std::string chunk(64 * 1024, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  while (count > 0) {
    const std::size_t n = count < chunk.size() ? count : chunk.size();
    if (!WriteAll(STDOUT_FILENO, chunk.data(), n)) return false;
    count -= n;
  }
  return true;
}

int CopyStdin() {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0 || !WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(got))) return 1;
  }
}

void WriteMarker(const std::string& path) {
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) std::exit(3);
  std::fprintf(file, "%d", static_cast<int>(::getpid()));
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

int Print(std::string_view text) { return WriteAll(STDOUT_FILENO, text.data(), text.size()) ? 0 : 1; }

int Linger() {
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  return Print(std::to_string(child) + "\n");
}

int RaiseSignal(int number) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::signal(number, SIG_DFL);
  ::raise(number);
  return 1;
}

int SigpipeDisposition() {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  return Print(current.sa_handler == SIG_IGN ? "ignored" : "default");
}

int CountEntries(std::string_view name) {
  int count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(name) && text.substr(name.size()).starts_with('=')) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view command = argv[1];
  const char* value = argc > 2 ? argv[2] : "0";
  if (command == "args") {
    for (int i = 2; i < argc; ++i) {
      if (!WriteAll(STDOUT_FILENO, argv[i], std::strlen(argv[i]) + 1)) return 1;
    }
    return 0;
  }
  if (command == "echo") return EmitPattern(std::strtoull(value, nullptr, 10)) ? CopyStdin() : 1;
  if (command == "emit") return EmitPattern(std::strtoull(value, nullptr, 10)) ? 0 : 1;
  if (command == "exit") return std::atoi(value);
  if (command == "signal") return RaiseSignal(std::atoi(value));
  if (command == "sleep") {
    if (argc > 3) WriteMarker(argv[3]);
    ::sleep(static_cast<unsigned>(std::atoi(value)));
    return 0;
  }
  if (command == "linger") return Linger();
  if (command == "env") {
    const char* found = std::getenv(value);
    return Print(found != nullptr ? found : "<unset>");
  }
  if (command == "env-count") return Print(std::to_string(CountEntries(value)));
  if (command == "sigpipe") return SigpipeDisposition();
  if (command == "complain" && argc > 3) {
    const std::string_view text = argv[3];
    for (long i = argc > 4 ? std::atol(argv[4]) : 1; i > 0; --i) {
      if (!WriteAll(STDERR_FILENO, text.data(), text.size())) return 1;
    }
    return Print("done") == 0 ? std::atoi(value) : 1;
  }
  if (command == "close-stdin") {
    ::close(STDIN_FILENO);
    return Print("closed");
  }
  return 2;
}
