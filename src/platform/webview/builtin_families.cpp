/*
 * Builds the two built-in families, "app" and "path", each a TableFamily that maps a command name
 * to a function from a JSON argument object to a result. The router hands a call to handle, which
 * looks up the name, passes the call's object payload (or an empty object), and replies at once
 * with the value or the error. The "path" commands work on path text through std::filesystem's
 * lexical operations. The exceptions are resolve_directory, which asks GLib and the app handle for
 * per-user folders, and resolve, which starts from the working directory.
 */
#include "platform/webview/builtin_families.h"

#include "platform/fs/app_handle.h"

#include <glib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tolvi::webview {

namespace {

using Json = nlohmann::json;
using Command = std::function<Result<Json>(const Json &args)>;

// A family made of a table of commands that answer at once; `arguments`:
// whether its commands read the call's arguments.
class TableFamily : public Plugin {
public:
  TableFamily(std::string name, std::map<std::string, Command, std::less<>> commands,
              bool arguments)
      : name_(std::move(name)), commands_(std::move(commands)), arguments_(arguments) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> commands() const override {
    std::vector<std::string_view> names;
    for (const auto &entry : commands_)
      names.push_back(entry.first);
    return names;
  }
  bool takes_arguments(std::string_view command) const override {
    // Only a family built with `arguments` true reports any command as taking arguments: "path" is
    // built that way, "app" is not.
    return arguments_ && commands_.contains(command);
  }
  bool handle(std::string_view command, PageCall &call) override {
    auto it = commands_.find(command);
    if (it == commands_.end())
      return false;
    // The shared empty object lets commands call find even when the payload is missing or not an
    // object; a payload of [1] reaches "basename" as {} and fails with "missing or invalid
    // `path`".
    static const Json no_args = Json::object();
    const Json *args = std::get_if<Json>(&call.payload);
    auto result = it->second(args && args->is_object() ? *args : no_args);
    // A false return sends no reply, which leaves an unknown command to the router; a true return
    // always follows a sent reply.
    call.reply.send(result ? Reply::value(*result) : Reply::error(result.error()));
    return true;
  }

private:
  std::string name_;
  // The transparent std::less<> lets find and contains take a string_view without building a
  // std::string.
  std::map<std::string, Command, std::less<>> commands_;
  bool arguments_;
};

// Only a JSON string counts; {"path": 5} fails just as a missing key does.
Result<std::string> string_arg(const Json &args, const char *key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return fail(std::string("missing or invalid `") + key + "`");
  return it->get<std::string>();
}

Json path_text(const std::filesystem::path &p) { return p.string(); }

Result<Json> resolve_directory(const Json &args) {
  auto dir = string_arg(args, "directory");
  if (!dir)
    return fail(dir.error());
  const char *base = nullptr;
  std::string documents; // the one lookup the Inbox's default folder uses too
  if (*dir == "home")
    base = g_get_home_dir();
  else if (*dir == "config")
    base = g_get_user_config_dir();
  else if (*dir == "data")
    base = g_get_user_data_dir();
  else if (*dir == "cache")
    base = g_get_user_cache_dir();
  else if (*dir == "temp")
    base = g_get_tmp_dir();
  else if (*dir == "document") {
    documents = fs::AppHandle().documents_dir().value_or("");
    // A missing or empty documents folder leaves base null, so the call fails with "no document
    // directory" below.
    base = documents.empty() ? nullptr : documents.c_str();
  } else if (*dir == "download")
    base = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  else if (*dir == "picture")
    base = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  else if (*dir == "desktop")
    base = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  else
    return fail("unknown directory `" + *dir + "`");
  if (!base)
    return fail("no " + *dir + " directory");
  // For example, "home" with path "a/../b.txt" gives the home folder followed by "/b.txt" once
  // lexically normalized.
  std::filesystem::path p = base;
  if (auto sub = args.find("path"); sub != args.end() && sub->is_string())
    p /= sub->get<std::string>();
  return path_text(p.lexically_normal());
}

std::shared_ptr<Plugin> path_family() {
  using P = std::filesystem::path;
  // Wraps a function of one path into a Command that first requires a string "path" argument.
  auto one = [](auto f) -> Command {
    return [f](const Json &args) -> Result<Json> {
      auto p = string_arg(args, "path");
      if (!p)
        return fail(p.error());
      return f(P(*p));
    };
  };
  std::map<std::string, Command, std::less<>> commands{
      {"resolve_directory", resolve_directory},
      {"basename", one([](const P &p) -> Json { return p.filename().string(); })},
      {"dirname", one([](const P &p) -> Json { return p.parent_path().string(); })},
      {"extname", one([](const P &p) -> Json {
         auto e = p.extension().string();
         // The extension keeps its dot, so "a/b.tar.gz" gives ".gz" and then "gz"; a name with no
         // extension gives "".
         return e.empty() ? e : e.substr(1);
       })},
      {"is_absolute", one([](const P &p) -> Json { return p.is_absolute(); })},
      {"normalize", one([](const P &p) -> Json { return p.lexically_normal().string(); })},
      {"join",
       [](const Json &args) -> Result<Json> {
         auto it = args.find("paths");
         if (it == args.end() || !it->is_array())
           return fail("missing or invalid `paths`");
         P out;
         // Non-string entries are skipped, so ["a", 3, "../b"] joins to "a/../b" and normalizes to
         // "b".
         for (const auto &part : *it)
           if (part.is_string())
             out /= part.get<std::string>();
         return out.lexically_normal().string();
       }},
      {"resolve",
       [](const Json &args) -> Result<Json> {
         auto it = args.find("paths");
         if (it == args.end() || !it->is_array())
           return fail("missing or invalid `paths`");
         std::error_code ec;
         // With the error-code overload, a failure gives an empty starting path instead of
         // throwing.
         P out = std::filesystem::current_path(ec);
         for (const auto &part : *it)
           if (part.is_string())
             out /= part.get<std::string>();
         return out.lexically_normal().string();
       }},
  };
  return std::make_shared<TableFamily>("path", std::move(commands), true);
}

std::shared_ptr<Plugin> app_family(const AppConfig &config) {
  auto text = [](std::string value) -> Command {
    // Each value is copied when the family is built; the call's arguments are ignored.
    return [value](const Json &) -> Result<Json> { return value; };
  };
  std::map<std::string, Command, std::less<>> commands{
      {"name", text(config.product_name)},
      {"version", text(config.version)},
      {"identifier", text(config.identifier)},
      {"framework_version", text("1.0.0")},
  };
  return std::make_shared<TableFamily>("app", std::move(commands), false);
}

} // namespace

std::vector<std::shared_ptr<Plugin>> make_builtin_families(const AppConfig &config) {
  // "app" comes before "path" in the returned list.
  return {app_family(config), path_family()};
}

std::vector<std::shared_ptr<Plugin>> all_families(std::vector<std::shared_ptr<Plugin>> plugins,
                                                  const AppConfig &config) {
  for (auto &family : make_builtin_families(config))
    plugins.push_back(std::move(family));
  return plugins;
}

} // namespace tolvi::webview
