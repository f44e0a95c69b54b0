// Runs the real tovaro-server program on its fixed port 7913: these tests run one at a time.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server_binary.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;

// The program running in an empty folder, with its output captured.
class Program {
 public:
  // `env`: variables to set (a value) or remove (nothing), on top of this process's.
  Program(const std::filesystem::path& folder,
          const std::map<std::string, std::optional<std::string>>& env) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(err[0]);
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      ::execl(tovaro_server_binary, "tovaro-server", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Program() {
    stop();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // Reads output until `text` appears on standard output or `timeout` passes.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_text_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !pump(50ms)) return false;
    }
    return true;
  }

  // Waits for the program to end by itself; its exit status, or nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(20ms);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (pump(0ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return std::nullopt;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    while (pump(0ms)) {
    }
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  // Reads what is available; false when both pipes are closed.
  bool pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return pid_ > 0;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) {
        open = true;
        continue;
      }
      char buffer[4096];
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<std::size_t>(n));
        open = true;
      }
    }
    return open;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

constexpr std::string_view listening =
    "\U0001F3AE Tovaro Profile & Store Server listening on http://0.0.0.0:7913";

class ProgramPort7913 : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tovaro-program-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts the program, waits for the listening line and makes one request.
  std::unique_ptr<Program> serve(std::map<std::string, std::optional<std::string>> env) {
    auto program = std::make_unique<Program>(folder_, env);
    EXPECT_TRUE(program->wait_for_output(listening)) << program->out() << program->err();
    // The listening line comes just before the socket is bound: retry for a moment.
    std::expected<testing::HttpReply, std::string> reply = std::unexpected("not tried");
    for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
      reply = testing::HttpClient(7913).get("/api/store");
      if (!reply) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? "" : reply.error());
    return program;
  }

  std::filesystem::path folder_;
};

TEST_F(ProgramPort7913, DefaultFilterShowsTheListeningLineOnly) {
  auto program = serve({{"TOVARO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  program->stop();
  EXPECT_NE(program->out().find(" INFO tovaro_server: " + std::string(listening) + "\n"),
            std::string::npos)
      << program->out();
  EXPECT_EQ(program->out().find("tovaro_http"), std::string::npos) << program->out();
  EXPECT_EQ(program->err(), "");
}

TEST_F(ProgramPort7913, DebugFilterShowsFrameworkEvents) {
  auto program = serve({{"TOVARO_LOG", "debug"}, {"NO_COLOR", "1"}});
  program->stop();
  EXPECT_NE(program->out().find("DEBUG tovaro_http: connection accepted"), std::string::npos)
      << program->out();
  EXPECT_NE(program->out().find(listening), std::string::npos);
}

TEST_F(ProgramPort7913, UnparsableDirectiveIsSkippedWithAWarning) {
  auto program = serve({{"TOVARO_LOG", "loud,tovaro_server=info"}, {"NO_COLOR", "1"}});
  program->stop();
  EXPECT_TRUE(program->err().starts_with("ignoring `loud`: ")) << program->err();
  EXPECT_EQ(program->out().find("tovaro_http"), std::string::npos) << program->out();
}

TEST_F(ProgramPort7913, NoColorSetEmptyAndUnset) {
  struct Case {
    std::optional<std::string> no_color;
    bool colour;
  };
  for (const auto& [no_color, colour] :
       {Case{"1", false}, Case{"", true}, Case{std::nullopt, true}}) {
    auto program = serve({{"TOVARO_LOG", std::nullopt}, {"NO_COLOR", no_color}});
    program->stop();
    EXPECT_EQ(program->out().find("\x1b[") != std::string::npos, colour)
        << "NO_COLOR=" << no_color.value_or("(unset)") << ": " << program->out();
  }
}

TEST_F(ProgramPort7913, SecondServerFailsAndTheFirstKeepsServing) {
  auto first = serve({{"TOVARO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  Program second(folder_, {{"TOVARO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.out().find(listening), std::string::npos) << second.out();
  EXPECT_TRUE(second.err().starts_with("Error: ")) << second.err();
  EXPECT_NE(second.err().find("AddrInUse"), std::string::npos) << second.err();
  EXPECT_TRUE(second.err().ends_with("\n"));
  auto reply = testing::HttpClient(7913).get("/api/store");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200u);
}

}  // namespace
}  // namespace tovaro::server
