// Test helpers for the shell: a private home folder per test (HOME and
// XDG_CONFIG_HOME point into it), files with chosen times, and page calls
// whose answers are caught.
#pragma once

#include "platform/webview/page_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace tolvi::testing {

namespace stdfs = std::filesystem;

inline stdfs::path unique_temp_dir(const std::string &tag) {
  std::random_device rd;
  for (;;) {
    auto dir = stdfs::temp_directory_path() /
               ("tolvi-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    if (stdfs::create_directory(dir))
      return dir;
  }
}

// A fresh home with a config folder; removed again at the end.
class TempHome : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = unique_temp_dir("home");
    home = root_ / "home";
    config = home / ".config";
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::permissions(root_, stdfs::perms::all, ec);
    stdfs::remove_all(root_, ec);
  }

  stdfs::path settings_file() const { return config / "app.tolvi.desktop" / "settings.json"; }

  stdfs::path root_, home, config;
};

inline void write_file(const stdfs::path &p, const std::string &content) {
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const stdfs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the file's last-write time to `seconds` since 1970.
inline void set_mtime(const stdfs::path &p, std::int64_t seconds) {
  auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  stdfs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

inline std::int64_t seconds_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// A page call whose answers are counted and kept.
struct CaughtCall {
  struct State {
    std::promise<webview::Reply> first;
    std::atomic<int> answers{0};
    std::atomic<std::thread::id> thread{};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::future<webview::Reply> reply = state->first.get_future();

  webview::PageCall make(std::string name, webview::Payload payload = nlohmann::json::object(),
                         std::shared_ptr<webview::CallingWindow> window = nullptr) {
    webview::PageCall call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.window = std::move(window);
    call.reply = webview::ReplyPath([s = state](webview::Reply r) {
      s->thread = std::this_thread::get_id();
      if (s->answers.fetch_add(1) == 0)
        s->first.set_value(std::move(r));
    });
    return call;
  }

  // The answer, waiting up to 10 s; nullopt when none came.
  std::optional<webview::Reply> wait() {
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::nullopt;
    return reply.get();
  }
};

} // namespace tolvi::testing
