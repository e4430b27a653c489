// tolvi-invoke: runs one page call through the program's command table, as a
// local page in the window would make it, and prints the answer.
//
//   tolvi-invoke COMMAND [ARGS_JSON]       arguments as JSON (default {})
//   tolvi-invoke --bytes FILE|- COMMAND    a raw-bytes payload from FILE or stdin
//
// Prints one line, {"ok":VALUE} or {"error":"TEXT"}, and exits 0 for either;
// a line that cannot be written whole (a full disk, say) is said
// on stderr and exits 4, and a full pipe is waited for.
// The call is routed as the window routes one from its local page, under the
// program's access rules, so it is answered with the window's texts; a
// granted framework command ("plugin:...") is not run here but answered
// "Command {} not found". The call has no calling window. Exit 2: bad usage; exit 3: no
// answer within 300 s.
#include "base/json_text.h"
#include "base/utf8.h"
#include "config/access_rules.h"
#include "config/build_settings.h"
#include "platform/fs/file_system.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/page_calls.h"
#include "shell/commands.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace std::string_view_literals;

constexpr auto kWait = std::chrono::seconds(300);

int usage(const std::string &why) {
  std::fprintf(stderr,
               "tolvi-invoke: %s\nusage: tolvi-invoke COMMAND [ARGS_JSON]\n"
               "       tolvi-invoke --bytes FILE|- COMMAND\n",
               why.c_str());
  return 2;
}

// The answer line, whole; exit 4 with a sentence on stderr when it could not
// be written.
int print_line(const std::string &head, const std::string &body) {
  for (std::string_view part : {std::string_view(head), std::string_view(body), "}\n"sv}) {
    if (auto written = tolvi::fs::write_stdout(part); !written) {
      std::fprintf(stderr, "tolvi-invoke: the answer could not be written: %s\n",
                   written.error().c_str());
      return 4;
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that goes away makes the write fail (EPIPE), said and exit 4.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  tolvi::webview::PageCall call;
  if (!args.empty() && args[0] == "--bytes") {
    if (args.size() != 3)
      return usage("--bytes takes a file and a command");
    std::string data;
    if (args[1] == "-") {
      data.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream in(std::string(args[1]), std::ios::binary);
      if (!in)
        return usage("cannot read " + std::string(args[1]));
      data.assign(std::istreambuf_iterator<char>(in), {});
    }
    call.payload = std::vector<std::uint8_t>(data.begin(), data.end());
    call.name = args[2];
  } else {
    if (args.empty() || args.size() > 2)
      return usage("expected a command and at most one argument object");
    call.name = args[0];
    if (args.size() == 2) {
      // Read as the window reads a page's body, lone surrogate escapes included.
      auto payload = tolvi::webview::read_payload({args[1].begin(), args[1].end()}, false);
      if (!payload)
        return usage("ARGS_JSON is not valid JSON");
      call.payload = std::move(*payload);
    }
  }

  // The answer comes once, from the command or from the window layer's
  // routing, on this thread or on a runtime worker.
  struct Answer {
    std::mutex mutex;
    bool given = false;
    std::promise<tolvi::webview::Reply> promise;
  };
  auto state = std::make_shared<Answer>();
  auto answer_with = [state](tolvi::webview::Reply r) {
    std::lock_guard hold(state->mutex);
    if (!std::exchange(state->given, true))
      state->promise.set_value(std::move(r));
  };
  auto reply = state->promise.get_future();
  call.reply = tolvi::webview::ReplyPath(answer_with);

  // Routed as the window routes a call from its local page, under the
  // program's own access rules.
  auto rules = tolvi::config::build_access_authority(tolvi::config::service_host);
  if (!rules) {
    std::fprintf(stderr, "tolvi-invoke: %s\n", rules.error().c_str());
    return 1;
  }
  const std::string name = call.name;
  const std::string page = tolvi::webview::local_url("/index.html");
  const tolvi::webview::CallSite site{name, "main", "main", page};
  tolvi::webview::handle_page_call(**rules, site, std::move(call), answer_with,
                                   tolvi::shell::dispatch_command, {});
  if (reply.wait_for(kWait) != std::future_status::ready) {
    std::fprintf(stderr, "tolvi-invoke: no answer within %lld s\n",
                 static_cast<long long>(kWait.count()));
    tolvi::rt::end_process(3); // the task still owns the call
  }
  tolvi::webview::Reply answer = reply.get();
  const int code =
      answer.ok ? print_line("{\"ok\":", answer.body)
                : print_line("{\"error\":", tolvi::json_string(tolvi::utf8_lossy(answer.body)));
  // The runtime ends before the process does: a task may still be running.
  tolvi::rt::end_process(code);
}
