// tovaro-overlay as a program: its settings, its failure without a display, and its start on a
// real X server next to a daemon.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "startup.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/testing/fake_daemon.hpp"

// Runs the overlay binary as a child process and judges it from outside: by its exit status, its
// standard error, the first frame a fake daemon receives and what xwininfo says of its window.
// Overlay owns the child: the constructor spawns it with an edited environment, wait_exit reaps
// it, and the destructor kills it if no status was collected. A test creates the daemon first,
// because its address goes into the child's environment.
extern char** environ;

namespace tovaro::overlay {
namespace {

using namespace std::chrono_literals;

TEST(StartupTest, DaemonAddressFromTheEnvironment) {
  struct Case {
    const char* value;
    std::string address;
  };
  // The bytes C3 A4 are one valid UTF-8 letter and pass unchanged. FF cannot occur in UTF-8 and a
  // lone C3 lacks its second byte, so both values give the default address.
  for (const Case& c : {Case{nullptr, "127.0.0.1:7912"}, Case{"10.0.0.2:9000", "10.0.0.2:9000"},
                        Case{"", ""}, Case{"b\xC3\xA4r:1", "b\xC3\xA4r:1"},
                        Case{"bad\xFF:1", "127.0.0.1:7912"}, Case{"\xC3", "127.0.0.1:7912"}}) {
    EXPECT_EQ(daemon_address(c.value), c.address) << (c.value ? c.value : "(unset)");
  }
}

// The overlay program running with a changed environment, its standard error collected.
class Overlay {
 public:
  Overlay(const std::vector<std::string>& set, const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      bool dropped = false;
      for (const auto& u : unset) dropped |= name == u;
      // Inherited entries about to be set are dropped too, so a new value does not stand beside
      // the old one.
      for (const auto& s : set) dropped |= name == s.substr(0, s.find('='));
      if (!dropped) env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> envp;
    // The pointers refer to the strings inside env, which must stay unchanged until the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    char* argv[] = {const_cast<char*>(TOVARO_OVERLAY_BINARY), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, TOVARO_OVERLAY_BINARY, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a read can reach end of file once the child
    // has ended.
    close(pipe_fds[1]);
    stderr_fd_ = pipe_fds[0];
    // Lets error_output return what has arrived so far instead of blocking while the program runs.
    fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
  }
  ~Overlay() {
    // Once a status is collected the child is reaped and its process number may be reused, so it
    // must not be signalled again.
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stderr_fd_);
  }

  // The exit status once the program has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Death by a signal gets a number of its own: SIGTERM, 15, gives 143 and cannot pass for a
        // normal exit with 0 or 1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return status_;
  }
  void terminate() { kill(pid_, SIGTERM); }
  std::string error_output() {
    char buffer[4096];
    ssize_t n;
    // Stops at end of file or when the pipe is empty for now. Reading removes the text from the
    // pipe, so errors_ keeps it for later calls.
    while ((n = read(stderr_fd_, buffer, sizeof buffer)) > 0)
      errors_.append(buffer, std::size_t(n));
    return errors_;
  }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> status_;
  std::string errors_;
};

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(OverlayProgramTest, WithoutADisplayItExitsWithStatusOneAndSaysWhy) {
  tovaro::testing::FakeDaemon daemon(tovaro::testing::Script{});
  Overlay overlay({"SDL_VIDEODRIVER=x11", "TOVARO_ADDR=" + daemon.address()},
                  {"DISPLAY", "WAYLAND_DISPLAY"});
  // A timeout gives an empty optional, which does not equal 1, so a program that hangs fails here
  // too.
  ASSERT_EQ(overlay.wait_exit(20s), 1);
  EXPECT_NE(overlay.error_output().find("cannot start SDL video"), std::string::npos)
      << overlay.error_output();
}

TEST(OverlayProgramTest, StartsWithAnInvisibleWindowGreetsTheDaemonAndEndsWhenAskedTo) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  for (bool small : {false, true}) {
    tovaro::testing::FakeDaemon daemon(tovaro::testing::Script{});
    std::vector<std::string> set = {"TOVARO_ADDR=" + daemon.address()};
    if (small) set.push_back("TOVARO_OVERLAY_SMALL=");
    // The variable is removed from the inherited environment in both rounds; in the second, the
    // entry in set puts it back.
    Overlay overlay(set, {"TOVARO_OVERLAY_SMALL"});
    ASSERT_TRUE(daemon.wait_for_frames(1, 20s)) << overlay.error_output();
    EXPECT_EQ(daemon.frames().front(), protocol::to_json(protocol::client::Hello{}));

    // The link says hello before the window exists; on a loaded machine, with the sanitizers,
    // the window can take a few seconds more.
    std::string info;
    // Up to 300 tries with 100 ms between them, so about 30 seconds at least before giving up.
    for (int i = 0; i < 300 && info.find("Map State") == std::string::npos; ++i) {
      info = run_command("xwininfo -name Tovaro 2>/dev/null");
      if (info.find("Map State") == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    if (info.find("Map State") == std::string::npos) {
      info = "no window named Tovaro; the display has:\n" +
             run_command("xwininfo -root -children 2>&1") + "the overlay said:\n" +
             overlay.error_output();
    }
    EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
    // An empty result means the program is still running after the wait.
    EXPECT_FALSE(overlay.wait_exit(100ms).has_value()) << overlay.error_output();

    // SIGTERM reaches the window loop as a quit, like closing the window: status 0.
    overlay.terminate();
    EXPECT_EQ(overlay.wait_exit(10s), 0) << overlay.error_output();
  }
}

}  // namespace
}  // namespace tovaro::overlay
