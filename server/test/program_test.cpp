// Runs the real tovaro-server program on its fixed port 7913: these tests run one at a time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event_stream.hpp"
#include "server_binary.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;

// The program running in an empty folder, with its output captured.
class Program {
 public:
  // `env`: variables to set (a value) or remove (nothing), on top of this process's.
  Program(const std::filesystem::path& folder,
          const std::map<std::string, std::optional<std::string>>& env,
          std::vector<std::string> args = {}, std::optional<rlim_t> max_files = std::nullopt) {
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
      if (max_files) {
        const rlimit limit{*max_files, *max_files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
      }
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      std::vector<char*> argv{const_cast<char*>("tovaro-server")};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(tovaro_server_binary, argv.data());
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
  pid_t pid() const { return pid_; }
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

// Both sanitizing builds have AddressSanitizer (and UBSan with it).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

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
    wait_until_serving(*program);
    return program;
  }

  // The listening line comes just before the socket is bound: retry a request for a moment.
  static void wait_until_serving(Program& program) {
    EXPECT_TRUE(program.wait_for_output(listening)) << program.out() << program.err();
    std::expected<testing::HttpReply, std::string> reply = std::unexpected("not tried");
    for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
      reply = testing::HttpClient(7913).get("/api/store");
      if (!reply) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? "" : reply.error());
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

// Asks for `target` with a 4 KB receive buffer, waits for the reply to start, and hangs up
// without reading it: the unread bytes make the close a reset, so the server's next write to
// the connection fails.
void hang_up_mid_reply(const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int size = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(7913);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    pollfd reply{fd, POLLIN, 0};
    ::poll(&reply, 1, 1000);
  }
  ::close(fd);
}

TEST_F(ProgramPort7913, ClientsHangingUpMidReplyLeaveTheServerServing) {
  std::filesystem::create_directories(folder_ / "site");
  std::ofstream(folder_ / "site" / "large.bin") << std::string(3 * 1024 * 1024, 'x');
  auto program = serve({{"TOVARO_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  // A profile whose JSON reply is larger than the socket buffers, saved before.
  const std::string profile = R"({"id":"kept","username":"Ada","color":"#ff5555","avatar":")" +
                              std::string(512 * 1024, 'a') + R"(","owned_games":[]})";
  auto saved = testing::HttpClient(7913).post_json("/api/profiles", profile);
  ASSERT_TRUE(saved && saved->status == 200u);
  const auto before = testing::HttpClient(7913).get("/api/profiles/kept");
  ASSERT_TRUE(before && before->status == 200u);

  for (int round = 0; round < 20; ++round) {
    for (const char* target : {"/mobile", "/large.bin", "/api/profiles/kept"}) {
      hang_up_mid_reply(target);
    }
  }
  EXPECT_FALSE(program->wait_exit(100ms).has_value()) << program->err();
  const auto after = testing::HttpClient(7913).get("/api/profiles/kept");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->status, 200u);
  EXPECT_EQ(after->body, before->body);
}

TEST_F(ProgramPort7913, ArgumentsGetTheUsageInsteadOfAServer) {
  struct Case {
    std::string argument;
    int status;
    bool on_stdout;
  };
  for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--port", 2, false},
                        Case{"serve", 2, false}}) {
    Program program(folder_, {{"TOVARO_LOG", std::nullopt}}, {c.argument});
    EXPECT_EQ(program.wait_exit(), c.status) << c.argument;
    const std::string& usage = c.on_stdout ? program.out() : program.err();
    EXPECT_TRUE(usage.find("usage: tovaro-server") != std::string::npos) << c.argument;
    for (const char* named :
         {"7913", "site", "catalog/games", "TOVARO_LOG", "NO_COLOR", "TOVARO_MAX_PROFILE_BYTES"}) {
      EXPECT_NE(usage.find(named), std::string::npos) << c.argument << ": " << named;
    }
    EXPECT_EQ(program.out().find("listening"), std::string::npos) << c.argument;
    if (!c.on_stdout) {
      EXPECT_NE(program.err().find("unknown argument `" + c.argument + "`"), std::string::npos);
    }
  }
}

TEST_F(ProgramPort7913, AcceptErrorsAreLoggedOncePerBurst) {
  // The sanitizers check a virtual call's object through a pipe of their own, which a process
  // out of descriptors cannot open: they would take the error category's message() for a bad
  // call.
  if (sanitized) GTEST_SKIP() << "a sanitized program cannot run out of descriptors";
  // So few descriptors that a few dozen waiting clients leave none for the next accept: what
  // start-up takes (a few for each worker thread, one a core) and about two dozen more.
  const rlim_t limit = 24 + 4 * rlim_t{std::max(1u, std::thread::hardware_concurrency())};
  Program program(folder_,
                  {{"TOVARO_LOG", "tovaro_server=info,tovaro_http=info"}, {"NO_COLOR", "1"}}, {},
                  limit);
  wait_until_serving(program);
  std::vector<testing::RawConnection> clients;
  for (rlim_t i = 0; i < limit + 16; ++i) {
    clients.emplace_back(7913);
    ASSERT_TRUE(clients.back().connected()) << "client " << i;
  }
  ASSERT_TRUE(program.wait_for_output("accept error: ", 10s)) << program.out();
  // The server retries once a second while it is out of descriptors.
  EXPECT_FALSE(program.wait_for_output("accepting again", 3500ms));
  clients.clear();
  EXPECT_TRUE(program.wait_for_output("accepting again", 5s)) << program.out();
  std::size_t errors = 0;
  for (auto at = program.out().find("accept error: "); at != std::string::npos;
       at = program.out().find("accept error: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << program.out();
  EXPECT_NE(program.out().find("ERROR tovaro_http: accept error: "), std::string::npos)
      << program.out();
}

TEST_F(ProgramPort7913, TermLetsTheRequestUnderWayFinishThenExitsWithStatusZero) {
  const std::string body = R"({"id":"slow","username":"Ada","color":"","avatar":"",)"
                           R"("owned_games":[]})";
  auto program = serve({});
  // A kept-open connection between two requests does not hold the stop up.
  testing::HttpClient idle(7913);
  ASSERT_TRUE(idle.get("/api/store"));
  testing::RawConnection slow(7913);
  ASSERT_TRUE(
      slow.send("POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  std::this_thread::sleep_for(200ms);  // the server reads the header and waits for the body
  const auto stopped_at = std::chrono::steady_clock::now();
  ::kill(program->pid(), SIGTERM);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(slow.send(body.substr(10)));
  auto reply = slow.read_at_most(4096, 3s);
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
  EXPECT_NE(reply.bytes.find(body), std::string::npos) << reply.bytes;
  EXPECT_EQ(program->wait_exit(3s), 0) << program->err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
  EXPECT_NE(program->out().find("stopped"), std::string::npos) << program->out();
  EXPECT_NE(program->out().find("SIGTERM"), std::string::npos) << program->out();
}

TEST_F(ProgramPort7913, TheProfileStoreBoundComesFromTheEnvironment) {
  const std::string small = R"({"id":"a","username":"","color":"","avatar":"","owned_games":[]})";
  const std::string large = R"({"id":"b","username":"","color":"","avatar":")" +
                            std::string(2000, 'x') + R"(","owned_games":[]})";
  auto program = serve({{"TOVARO_MAX_PROFILE_BYTES", "1000"}});
  testing::HttpClient client(7913);
  auto saved = client.post_json("/api/profiles", small);
  ASSERT_TRUE(saved && saved->status == 200);
  auto refused = client.post_json("/api/profiles", large);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 507u);
  EXPECT_EQ(refused->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(refused->body.find("1000"), std::string::npos) << refused->body;
  EXPECT_EQ(client.get("/api/profiles/b")->status, 404u);
  EXPECT_EQ(client.get("/api/profiles/a")->status, 200u);

  for (const char* wrong : {"", "lots", "0", "-5", "12kB"}) {
    Program refusing(folder_, {{"TOVARO_MAX_PROFILE_BYTES", wrong}});
    EXPECT_EQ(refusing.wait_exit(), 1) << wrong;
    EXPECT_NE(refusing.err().find("TOVARO_MAX_PROFILE_BYTES"), std::string::npos) << wrong;
  }
}

// Opens `count` connections to port 7913 from 127.0.0.2 without waiting for them: one device
// holding as many sockets as it can. Closed when the flood ends.
class Flood {
 public:
  explicit Flood(int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(7913);
      ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        break;
      }
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fds_.push_back(fd);
    }
  }
  ~Flood() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// How many descriptors the process `pid` has open, where the system tells (Linux).
std::optional<std::size_t> open_descriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  std::size_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

TEST_F(ProgramPort7913, AFloodOfConnectionsFromOneDeviceLocksNobodyOut) {
  // The flood's sockets are this process's too.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 2000) GTEST_SKIP() << "this process may not open 2,000 sockets";
  const rlimit raised{own.rlim_max, own.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &raised);
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    ::close(probe);
    if (!bound) GTEST_SKIP() << "this system has no second loopback address";
  }

  // The descriptor limits a desktop session gives (macOS, Linux): the program cannot raise them.
  for (rlim_t limit : {rlim_t{256}, rlim_t{1024}}) {
    Program program(folder_,
                    {{"TOVARO_LOG", "tovaro_server=info,tovaro_http=info"}, {"NO_COLOR", "1"}}, {},
                    limit);
    wait_until_serving(program);
    EXPECT_TRUE(program.wait_for_output("descriptor limit soft=" + std::to_string(limit)))
        << program.out();
    // Connections go round-robin to the worker threads, and each opens its own descriptors
    // the first time it gets one: a few requests first, so every worker holds them already.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(testing::HttpClient(7913).get("/api/store"));
    std::this_thread::sleep_for(200ms);  // and has closed those connections
    const auto baseline = open_descriptors(program.pid());
    {
      Flood flood(static_cast<int>(limit) + 200);
      ASSERT_EQ(flood.size(), limit + 200);
      std::chrono::milliseconds worst{0};
      int failures = 0;
      for (int i = 0; i < 20; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto reply = testing::HttpClient(7913, 3s).get("/api/store");
        worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started));
        if (!reply || reply->status != 200) ++failures;
      }
      EXPECT_EQ(failures, 0) << "limit " << limit;
      EXPECT_LE(worst, 1s) << "limit " << limit;
    }
    EXPECT_TRUE(program.wait_for_output("refusing connections from a peer")) << program.out();
    // Within 10 s of the flood's end the program holds what it held before it.
    if (baseline) {
      std::optional<std::size_t> now;
      for (int i = 0; i < 100; ++i) {
        now = open_descriptors(program.pid());
        if (now && *now <= *baseline) break;
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_LE(now.value_or(0), *baseline) << "limit " << limit;
    }
  }
}

// The resident memory of the process `pid` in KiB, where the system tells (Linux).
std::optional<long> resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

TEST_F(ProgramPort7913, APhoneThatNeverReadsLeavesTheServersMemoryFlat) {
  // AddressSanitizer keeps freed memory aside for a while: the resident size says nothing.
  if (sanitized) GTEST_SKIP() << "a sanitized program's memory is not its own";
  const std::string player = "aaaaaaaa-0000-4000-8000-000000000001";
  auto party = [&](int n, const std::string& face) {
    std::string text = testing::party_json({{player, "n" + std::to_string(n)}});
    text.replace(text.find(R"("name")"), 0, "\"avatar\":\"" + face + "\",");
    return text;
  };
  // The party host at the address the program always follows.
  testing::FakeDaemon daemon(
      std::vector<testing::Script>{testing::Script{}.await_type("hello").welcome(party(-1, ""))},
      7912);
  auto program = serve({});
  if (!resident_kib(program->pid())) GTEST_SKIP() << "this system does not tell a process's memory";

  // One phone asks and never reads; another reads every event.
  testing::RawConnection idle(7913);
  ASSERT_TRUE(idle.send("GET /api/party/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  EventStream reader(7913);
  ASSERT_TRUE(reader.next_event("party"));

  const std::string face(30 * 1024, 'x');
  long baseline = 0;
  long highest = 0;
  for (int i = 0; i < 1100; ++i) {
    daemon.broadcast(testing::party_state_text(party(i, face)));
    // Keep pace with the reading phone, so that only the server holds what the idle one has
    // not taken.
    if ((i + 1) % 50 != 0) continue;
    const std::string marker = "\"name\":\"n" + std::to_string(i) + "\"";
    while (auto event = reader.next_event("party", 5s)) {
      if (event->find(marker) != std::string::npos) break;
    }
    // The first hundred fill the idle phone's socket buffers and warm the allocator.
    const long now = resident_kib(program->pid()).value_or(0);
    if (i + 1 == 100) baseline = now;
    highest = std::max(highest, now);
  }
  EXPECT_LE(highest - baseline, 2048) << "KiB above " << baseline << " KiB";
  // Still connected: the drain limit (30 s) has not passed.
  EXPECT_FALSE(idle.read_until_closed(100ms).closed);
}

}  // namespace
}  // namespace tovaro::server
