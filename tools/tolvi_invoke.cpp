// tolvi-invoke: runs one page call through the program's command table, as a
// local page in the window would make it, and prints the answer.
//
//   tolvi-invoke COMMAND [ARGS_JSON]       arguments as JSON (default {})
//   tolvi-invoke --bytes FILE|- COMMAND    a raw-bytes payload from FILE or stdin
//
// Prints one line, {"ok":VALUE} or {"error":"TEXT"}, and exits 0 for either.
// An unknown command is answered as the window answers it. The call has no
// calling window. Exit 2: bad usage; exit 3: no answer within 300 s.
#include "base/json_text.h"
#include "base/utf8.h"
#include "shell/commands.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr auto kWait = std::chrono::seconds(300);

int usage(const std::string &why) {
  std::fprintf(stderr,
               "tolvi-invoke: %s\nusage: tolvi-invoke COMMAND [ARGS_JSON]\n"
               "       tolvi-invoke --bytes FILE|- COMMAND\n",
               why.c_str());
  return 2;
}

void print_line(const std::string &head, const std::string &body) {
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(body.data(), 1, body.size(), stdout);
  std::fputs("}\n", stdout);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  tolvi::PageCall call;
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
      auto parsed = nlohmann::json::parse(args[1], nullptr, false);
      if (parsed.is_discarded())
        return usage("ARGS_JSON is not valid JSON");
      call.payload = std::move(parsed);
    }
  }

  std::promise<tolvi::Reply> answered;
  auto reply = answered.get_future();
  call.reply = tolvi::ReplyPath([&answered](tolvi::Reply r) { answered.set_value(std::move(r)); });
  const std::string name = call.name;

  tolvi::Reply answer;
  if (!tolvi::shell::dispatch_command(std::move(call))) {
    answer = tolvi::Reply::error("Command " + name + " not found"); // as the window answers
  } else {
    if (reply.wait_for(kWait) != std::future_status::ready) {
      std::fprintf(stderr, "tolvi-invoke: no answer within %lld s\n",
                   static_cast<long long>(kWait.count()));
      std::fflush(stderr);
      std::_Exit(3); // the task still owns the call
    }
    answer = reply.get();
  }
  if (answer.ok)
    print_line("{\"ok\":", answer.body);
  else
    print_line("{\"error\":", tolvi::json_string(tolvi::utf8_lossy(answer.body)));
  return 0;
}
