// What the overlay's window costs: start-up to the first frame, processor time per frame for
// building the UI and issuing the OpenGL calls, and processor use while hidden with a
// controller attached. Each figure has a peer measured in the same run:
//   - per frame: Dear ImGui's own demo window drawn through the same window and frame path;
//   - hidden: the same frame work paced by SDL_WaitEventTimeout, SDL's own way to wait.
// Run it under an X server (see ./run); it prints a table and never fails a build.

#include <SDL.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "full_party.hpp"
#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/controller.hpp"
#include "tovaro/protocol/lan.hpp"
#include "tovaro/protocol/messages.hpp"
#include "ui/frame_loop.hpp"
#include "ui/gl.hpp"
#include "ui/panel.hpp"
#include "ui/window.hpp"
#include "virtual_pad.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tovaro::overlay::Channels;
using tovaro::overlay::Gamepads;
using tovaro::overlay::OverlayApp;
namespace ui = tovaro::overlay::ui;

double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::chrono::nanoseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto tv = [](timeval t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// Processor time of the calling thread.
std::chrono::nanoseconds thread_cpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Stats {
  double median = 0, p99 = 0, mean = 0;
};
Stats stats(std::vector<double> values) {
  std::ranges::sort(values);
  Stats s;
  s.median = values[values.size() / 2];
  s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  for (double v : values) s.mean += v;
  s.mean /= double(values.size());
  return s;
}

// One window at a time: Dear ImGui and its backends are process-wide.
struct Overlay {
  std::unique_ptr<ui::Window> window;
  std::unique_ptr<OverlayApp> app;
  std::optional<tovaro::overlay::EventSender> events;
  std::optional<tovaro::overlay::CommandReceiver> commands;
  std::optional<ui::FrameLoop> loop;
  ~Overlay() {
    loop.reset();
    app.reset();
    window.reset();
  }
};

std::unique_ptr<Overlay> make_overlay(bool small) {
  auto made = std::make_unique<Overlay>();
  Overlay& o = *made;
  tovaro::overlay::allow_background_controllers();
  auto window = ui::Window::create({.texts = ui::panel_texts()});
  if (!window) {
    std::fprintf(stderr, "bench: %s\n", window.error().c_str());
    std::exit(1);
  }
  o.window = std::move(*window);
  auto pads = Gamepads::open();
  if (!pads) {
    std::fprintf(stderr, "bench: %s\n", pads.error().c_str());
    std::exit(1);
  }
  Channels channels = tovaro::overlay::make_channels();
  o.events.emplace(std::move(channels.event_sender));
  o.commands.emplace(std::move(channels.command_receiver));
  o.app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                       std::move(channels.command_sender),
                                       OverlayApp::Parts{std::move(*pads), nullptr, small});
  o.loop.emplace(*o.window, *o.app);
  return made;
}

constexpr const char* latin_names[] = {"Ana",  "Bo",  "Zoë",   "Kenji",
                                       "Mira", "Olu", "Sasha", "Tomás"};
// Names that are shaped, not drawn letter by letter: right to left, joined, flags, a joined
// emoji sequence, Thai, Devanagari, a combining mark.
constexpr const char* shaped_names[] = {"دانة",  "דנה",   "🇫🇷 Ana",    "👩\u200D👩\u200D👧",
                                        "สมชาย", "अनीता", "Zoe\u0308", "Kenji 🇯🇵"};

// The full party with eight seated players, each with a colour and a drawn face (eyes,
// a smile and a fringe in a few colours over a transparent background).
tovaro::protocol::PartySnapshot party_of_eight(const char* const (&names)[8] = latin_names) {
  using namespace tovaro::protocol;
  auto message = decode_server_message(R"({"type":"party_state","party":)" +
                                       std::string(ui::full_party_json) + "}");
  PartySnapshot party = std::get<server::PartyState>(*message).party;
  constexpr const char* colours[] = {"#e6194b", "#3cb44b", "#4363d8", "#f58231",
                                     "#911eb4", "#46f0f0", "#f032e6", "#bcf60c"};
  party.players.clear();
  party.seats.clear();
  for (int i = 0; i < 8; ++i) {
    std::string avatar = R"({"v":1,"w":16,"h":16,"px":[)";
    for (int cell = 0; cell < 256; ++cell) {
      int row = cell / 16, col = cell % 16;
      bool eye = row >= 5 && row <= 6 && (col == 4 || col == 5 || col == 10 || col == 11);
      bool smile = row == 11 && col >= 4 && col <= 11;
      bool fringe = row <= 1 + (i % 3);
      if (cell > 0) avatar += ',';
      avatar += eye || smile ? "\"#1a1a1a\""
                : fringe     ? "\"" + std::string(colours[(i + 3) % 8]) + "\""
                             : "null";
    }
    avatar += "]}";
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
    auto player_id = *PlayerId::parse(id);
    party.players.push_back({player_id, names[i], colours[i], avatar, {}});
    party.seats.push_back(
        {static_cast<SeatIndex>(i),
         i % 2 == 0 ? SeatOccupant::local(player_id) : SeatOccupant::remote(player_id),
         {}});
  }
  return party;
}

void give_party(Overlay& o, const char* const (&names)[8] = latin_names) {
  o.events->send(tovaro::overlay::Connected{});
  o.events->send(tovaro::overlay::Snapshot{
      std::make_unique<tovaro::protocol::PartySnapshot>(party_of_eight(names))});
}

void frames(Overlay& o, int n) {
  for (int i = 0; i < n; ++i) o.loop->run_frame();
}

// Processor time per frame of the window thread, drawing `panel` while shown: the panel's
// own drawing (ImGui calls), and the whole frame (ImGui's frame, the panel, the GL calls and
// the swap, whose share is the software rasteriser's here).
struct FrameFigures {
  Stats panel, frame;
};
FrameFigures per_frame(Overlay& o, int n, const std::function<void(ui::Painter&)>& panel) {
  std::vector<double> panel_ms, frame_ms;
  std::chrono::nanoseconds in_panel{};
  auto timed_panel = [&](ui::Painter& p) {
    const auto start = thread_cpu();
    panel(p);
    in_panel = thread_cpu() - start;
  };
  for (int i = 0; i < n; ++i) {
    o.window->poll([&](const SDL_Event& e) { o.app->accept(e); });
    o.app->update();
    if (o.app->party()) o.window->set_party_texts(ui::party_texts(*o.app->party()));
    const auto start = thread_cpu();
    o.window->finish(true, true, timed_panel);
    frame_ms.push_back(ms(thread_cpu() - start));
    panel_ms.push_back(ms(in_panel));
  }
  return {stats(panel_ms), stats(frame_ms)};
}

struct HiddenFigures {
  double cpu_percent = 0;
  double frames_per_second = 0;
};

// Processor use of the whole process over `duration` while `loop` runs hidden frames.
HiddenFigures hidden(const std::function<void(Clock::time_point end, int& count)>& loop,
                     std::chrono::seconds duration) {
  auto cpu0 = process_cpu();
  auto t0 = Clock::now();
  int count = 0;
  loop(t0 + duration, count);
  auto wall = Clock::now() - t0;
  auto cpu = process_cpu() - cpu0;
  return {100.0 * double(cpu.count()) /
              double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
          double(count) / std::chrono::duration<double>(wall).count()};
}

// Processor use of the real program, hidden, over `duration`, from /proc.
std::optional<double> program_cpu_percent(const char* binary, std::chrono::seconds duration) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("TOVARO_ADDR=127.0.0.1:9");  // nothing listens: the link keeps retrying
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(binary), nullptr};
  if (posix_spawn(&pid, binary, nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
  auto ticks = [pid]() -> long {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  };
  std::this_thread::sleep_for(2s);  // past start-up
  long before = ticks();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(duration);
  long after = ticks();
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  auto start = Clock::now();
  std::chrono::seconds hidden_for = argc > 1 ? std::chrono::seconds(std::atoi(argv[1])) : 10s;

  // Start-up: the window, the app, and the first frame (which builds the fonts).
  auto normal_owner = make_overlay(false);
  Overlay& normal = *normal_owner;
  auto created = Clock::now();
  frames(normal, 1);
  auto first_frame = Clock::now();
  normal.app->show_overlay();
  give_party(normal);
  frames(normal, 1);
  auto first_shown = Clock::now();

  std::printf("overlay window benchmark (Mesa %s, %s)\n\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), SDL_GetCurrentVideoDriver());
  std::printf("start-up                                     ms\n");
  std::printf("  window, GL context, ImGui, app        %8.1f\n", ms(created - start));
  std::printf("  + first frame (fonts built)           %8.1f\n", ms(first_frame - start));
  std::printf("  + first shown frame with a party      %8.1f\n\n", ms(first_shown - start));
  normal.app->hide_overlay();
  frames(normal, 2);

  // Hidden with one controller attached, normal mode: shown once and hidden again, so the
  // window stays up, full screen, under where the game would be.
  auto pad = std::make_unique<ui::VirtualPad>();
  frames(normal, 3);
  auto ours = hidden(
      [&](Clock::time_point end, int& count) {
        normal.loop->run([&] {
          ++count;
          return Clock::now() < end;
        });
      },
      hidden_for);
  auto peer = hidden(
      [&](Clock::time_point end, int& count) {
        auto due = Clock::now() + ui::frame_interval;
        while (Clock::now() < end) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
          // Input wakes a frame at once; otherwise the frame comes when it is due.
          bool woken = left.count() > 0 && SDL_WaitEventTimeout(nullptr, int(left.count())) == 1;
          normal.loop->run_frame();
          ++count;
          if (!woken) due += ui::frame_interval;
        }
      },
      hidden_for);
  std::printf("hidden, one controller, %2llds              CPU %%   frames/s\n",
              (long long)hidden_for.count());
  std::printf("  ours: sleep until the next frame      %6.2f   %6.1f\n", ours.cpu_percent,
              ours.frames_per_second);
  std::printf("  peer: SDL_WaitEventTimeout            %6.2f   %6.1f\n", peer.cpu_percent,
              peer.frames_per_second);
  std::printf("  ratio ours / peer                     %6.2f\n\n",
              ours.cpu_percent / peer.cpu_percent);

  pad.reset();
  normal_owner.reset();

  // Per frame at 1280 x 800 (small mode), shown, with the party of eight; then the ImGui demo
  // window through the same path.
  auto small_owner = make_overlay(true);
  Overlay& small = *small_owner;
  give_party(small);
  small.app->show_overlay();
  for (int i = 0; i < 30; ++i) {
    small.loop->run_frame();
    std::this_thread::sleep_for(10ms);
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(small.window->sdl_window(), &w, &h);
  constexpr int n = 600;
  auto panel = per_frame(
      small, n, [&](ui::Painter& p) { ui::draw_panel(*small.app, p, &small.loop->join_invite()); });
  auto demo = per_frame(small, n, [](ui::Painter&) { ImGui::ShowDemoWindow(); });
  give_party(small, shaped_names);
  frames(small, 30);  // past the atlas build and the shaped texts' first frame
  auto shaped = per_frame(small, n, [&](ui::Painter& p) { ui::draw_panel(*small.app, p); });
  std::printf("per frame at %dx%d, window thread CPU, %d frames   median ms   p99 ms\n", w, h, n);
  std::printf("  ours: draw the panel (ImGui calls)     %8.3f %8.3f\n", panel.panel.median,
              panel.panel.p99);
  std::printf("  ours: whole frame (+ GL, swap)         %8.3f %8.3f\n", panel.frame.median,
              panel.frame.p99);
  std::printf("  ours: eight shaped names, drawn        %8.3f %8.3f\n", shaped.panel.median,
              shaped.panel.p99);
  std::printf("  ours: eight shaped names, whole frame  %8.3f %8.3f\n", shaped.frame.median,
              shaped.frame.p99);
  std::printf("  peer: ImGui demo window, drawn         %8.3f %8.3f\n", demo.panel.median,
              demo.panel.p99);
  std::printf("  peer: whole frame                      %8.3f %8.3f\n", demo.frame.median,
              demo.frame.p99);
  std::printf("  ratio ours / peer: drawing %.2f, whole frame %.2f\n",
              panel.panel.median / demo.panel.median, panel.frame.median / demo.frame.median);
  std::printf("  ratio shaped / Latin names: drawing %.2f, whole frame %.2f\n",
              shaped.panel.median / panel.panel.median, shaped.frame.median / panel.frame.median);
  small_owner.reset();

  // The join code's LAN address is looked up on the window thread every 10 s: its cost beside
  // one whole frame.
  std::vector<double> lookup_ms;
  for (int i = 0; i < n; ++i) {
    const auto start = thread_cpu();
    auto lan = tovaro::protocol::lan_ip();
    lookup_ms.push_back(ms(thread_cpu() - start));
    if (i == 0) std::printf("\nLAN address: %s\n", lan ? lan->to_string().c_str() : "none");
  }
  auto lookup = stats(lookup_ms);
  std::printf("LAN address look-up (every 10 s), CPU      median ms   p99 ms\n");
  std::printf("  ours: lan_ip                           %8.3f %8.3f\n", lookup.median, lookup.p99);
  std::printf("  ratio look-up / whole frame: %.3f\n", lookup.median / panel.frame.median);

#ifdef TOVARO_OVERLAY_BINARY
  if (auto percent = program_cpu_percent(TOVARO_OVERLAY_BINARY, hidden_for)) {
    std::printf("\ntovaro-overlay process, hidden, no daemon, no controller, %llds: CPU %.2f %%\n",
                (long long)hidden_for.count(), *percent);
  }
#endif
  return 0;
}
