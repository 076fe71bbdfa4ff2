/*
 * Starts detached programs through posix_spawn, finds executables, and reads this program's own
 * path from /proc/self/exe. StartDetached sets a Spawning's attributes (new session, empty signal
 * mask, default handlers) and its file actions (standard streams on /dev/null, descriptors from 3
 * up closed), then spawns. It hands the child's pid to a detached thread that reaps it and reports
 * how it ended. LookPath walks a ':'-separated search path and asks IsExecutable of each
 * candidate.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace tallywick::platform {

namespace {

// Lowers a leading capital unless the next character is also a capital, so "Killed" becomes
// "killed"; one-character text stays as it is.
std::string lowerFirst(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

std::string systemText(int code) { return lowerFirst(std::generic_category().message(code)); }

// Turns a waitpid status into the error passed to ended. Exit code 0 gives no error and code 3
// gives "exit status 3". A kill by signal gives "signal: killed", with " (core dumped)" added when
// a core was written.
base::Error exitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? base::Error() : base::Errorf("exit status {}", code);
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = "signal: " + lowerFirst(name ? name : "unknown signal");
    if (WCOREDUMP(status)) text += " (core dumped)";
    return base::Error(text);
  }
  return base::Errorf("exit status unknown ({})", status);
}

// posix_spawn's attribute and file-action objects, released on every way out.
struct Spawning {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  Spawning() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~Spawning() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

base::Result<std::string> Executable() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return {std::string(), base::Errorf("this program's own path: {}", systemText(errno))};
  // readlink neither terminates nor reports cutting, so a result that fills the whole buffer may
  // have been cut and is refused.
  if (static_cast<std::size_t>(n) >= buf.size()) return {std::string(), base::Error("this program's own path: too long")};
  buf.resize(static_cast<std::size_t>(n));
  return {buf, base::Error()};
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string LookPath(const std::string& name, const std::string& searchPath) {
  // A name containing '/' is a path, not something to search for, and gets "".
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  std::size_t start = 0;
  // The <= lets a trailing ':' yield its empty last entry, which is then skipped; after the last
  // entry, start passes the size and the loop ends. For "/usr/bin::bin", only "/usr/bin/" is
  // tried.
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    std::string dir = searchPath.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    if (dir.back() != '/') dir.push_back('/');
    if (IsExecutable(dir + name)) return dir + name;
  }
  return std::string();
}

base::Result<int> StartDetached(const std::string& path, const std::vector<std::string>& args,
                                std::function<void(base::Error)> ended) {
  Spawning s;
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their action set, so they are left out of the set reset to
  // defaults.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setflags(&s.attr, flags);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Sockets without close-on-exec (a listening page port) must not outlive
  // this program inside the browser.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  std::vector<std::string> argv0;
  argv0.reserve(args.size() + 1);
  argv0.push_back(path);
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants char* pointers; these point into argv0, which must stay alive until the
  // spawn returns.
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  // posix_spawn returns its error code rather than setting errno.
  if (rc != 0) return {0, base::Errorf("fork/exec {}: {}", path, systemText(rc))};

  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    pid_t r;
    // A wait cut short by a signal is retried, so the child is reaped once it ends.
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    base::Error err = r < 0 ? base::Errorf("wait: {}", systemText(errno)) : exitError(status);
    if (ended) ended(err);
  }).detach();
  return {static_cast<int>(pid), base::Error()};
}

}  // namespace tallywick::platform
