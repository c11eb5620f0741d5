// Stands in for the installed desktop client when a test starts it the way a desktop or the
// installation would. It writes what it was started with to the file named by
// QUOREL_LAUNCH_RECORD, each field followed by a NUL byte: its pid, "1" when it leads a session
// of its own (else "0"), "1" when standard input is /dev/null (else "0"), then argv[0] and every
// argument. The record appears whole (written aside, then renamed). With QUOREL_LAUNCH_STAY set
// it then waits for a signal; otherwise it exits with status 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool StdinIsDevNull() {
  struct stat input {};
  struct stat null {};
  return ::fstat(STDIN_FILENO, &input) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(input.st_mode) &&
         input.st_rdev == null.st_rdev;
}

bool WriteRecord(const std::string& path, const std::string& record) {
  const std::string aside = path + ".partial";
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t put = ::write(fd, record.data() + done, record.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return ::close(fd) == 0 && std::rename(aside.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("QUOREL_LAUNCH_RECORD");
  if (target == nullptr) return 2;
  std::string record = std::to_string(::getpid());
  record += '\0';
  record += ::getsid(0) == ::getpid() ? "1" : "0";
  record += '\0';
  record += StdinIsDevNull() ? "1" : "0";
  record += '\0';
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  if (!WriteRecord(target, record)) return 1;
  if (std::getenv("QUOREL_LAUNCH_STAY") != nullptr) {
    for (;;) ::pause();
  }
  return 0;
}
