// The native dialog facility, plug-in "dialog", on GTK's own dialogs:
// GtkFileChooserNative for open and save, GtkMessageDialog for messages.
// Every dialog is shown without a nested main loop; the answer goes out
// from its "response" signal.
#include "platform/webview/gtk_window.h"
#include "platform/webview/page_scripts.h"
#include "platform/webview/webview.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

namespace tolvi::webview {

namespace {

using Json = nlohmann::json;
using internal::GObjectPtr;

// A missing or non-string value gives "", and the callers treat "" as unset (no title, no
// defaultPath).
std::string text_of(const Json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a JSON true counts, so "true" or 1 reads as false.
bool flag_of(const Json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

const Json &args_of(const PageCall &call) {
  static const Json none = Json::object();
  auto *v = std::get_if<Json>(&call.payload);
  return v && v->is_object() ? *v : none;
}

// Takes ownership of a GLib-allocated name and frees it; a null name becomes JSON null.
Json filename_json(gchar *name) {
  Json out = name ? Json(std::string(name)) : Json(nullptr);
  g_free(name);
  return out;
}

#ifdef TOLVI_AUTOMATION
// Test seam of the automation build: end-to-end tests answer dialogs through
// this variable instead of a person ("" answers a cancelled dialog).
const char *test_answer() { return std::getenv("TOLVI_TEST_DIALOG_ANSWER"); }
#else
const char *test_answer() { return nullptr; }
#endif

// Heap state shared between file_dialog and on_file_response. It carries the dialog reference and
// the moved reply until the response arrives, and the handler frees it there.
struct FileChoice {
  GtkFileChooserNative *dialog;
  ReplyPath reply;
  bool multiple;
};

void on_file_response(GtkNativeDialog *dialog, gint response, gpointer data) {
  auto *choice = static_cast<FileChoice *>(data);
  Json answer = nullptr;
  // Any response other than accept, such as cancel or closing the dialog, replies null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    if (choice->multiple) {
      answer = Json::array();
      GSList *names = gtk_file_chooser_get_filenames(chooser);
      for (GSList *n = names; n; n = n->next)
        answer.push_back(filename_json(static_cast<gchar *>(n->data)));
      g_slist_free(names);
    } else {
      answer = filename_json(gtk_file_chooser_get_filename(chooser));
    }
  }
  // The reply is sent before the dialog reference from gtk_file_chooser_native_new is dropped and
  // the shared state is deleted.
  choice->reply.send(Reply::value(answer));
  g_object_unref(choice->dialog);
  delete choice;
}

// An object filter {"name":"Images","extensions":["png","jpg"]} becomes one filter with patterns
// "*.png" and "*.jpg". Entries that are not objects, and extensions that are not strings, are
// skipped.
void add_filters(GtkFileChooser *chooser, const Json &options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array())
    return;
  for (const auto &f : *it) {
    if (!f.is_object())
      continue;
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto &e : *ext)
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
  }
}

void file_dialog(PageCall &call, bool save) {
  const Json &args = args_of(call);
  const Json &options =
      args.contains("options") && args["options"].is_object() ? args["options"] : args;
  // Folder choice and multiple selection apply to opening only; a save ignores both flags.
  bool directory = !save && flag_of(options, "directory");
  bool multiple = !save && flag_of(options, "multiple");
  if (const char *seam = test_answer()) {
    // A non-empty seam answer replies that string, wrapped as a one-element array when multiple is
    // set; "" replies null, the same as a cancel.
    Json answer = *seam ? Json(std::string(seam)) : Json(nullptr);
    if (multiple && *seam)
      answer = Json::array({answer});
    call.reply.send(Reply::value(answer));
    return;
  }
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(options, "title");
  GtkFileChooserNative *dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), internal::gtk_window_of(call.window.get()), action,
      nullptr, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save)
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // For a save, "/tmp/out/report.pdf" that is not a folder opens in "/tmp/out" with "report.pdf"
  // as the suggested name. For an open, the path is preselected as a file; an existing folder
  // becomes the current folder in either case.
  if (auto path = text_of(options, "defaultPath"); !path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      std::filesystem::path p(path);
      if (p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  add_filters(chooser, options);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The reply moves out of the call into the heap state, so after this the handler is the one that
  // answers.
  auto *choice = new FileChoice{dialog, std::move(call.reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), choice);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog *dialog, gint response, gpointer data) {
  auto *reply = static_cast<ReplyPath *>(data);
  // Only OK or Yes answers true; Cancel, No or closing the dialog answers false.
  reply->send(Reply::value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  delete reply;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(PageCall &call) {
  const Json &args = args_of(call);
  std::string buttons = text_of(args, "buttons");
  if (const char *seam = test_answer()) {
    // Every seam answer except "cancel" is true, "" included.
    call.reply.send(Reply::value(std::string(seam) != "cancel"));
    return;
  }
  std::string kind = text_of(args, "kind");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  GtkWindow *parent = internal::gtk_window_of(call.window.get());
  // DESTROY_WITH_PARENT is set only when a parent window exists. The message goes through "%s", so
  // any percent signs in it are printed as text.
  GtkWidget *dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                             type, GTK_BUTTONS_NONE, "%s", text_of(args, "message").c_str());
  if (auto title = text_of(args, "title"); !title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto label = [&](const char *key, const char *fallback) {
    auto text = text_of(args, key);
    return text.empty() ? std::string(fallback) : text;
  };
  if (buttons == "okCancel") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  } else if (buttons == "yesNo") {
    // A yes/no dialog reuses the cancelLabel and okLabel keys for its No and Yes buttons.
    gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "Yes").c_str(), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto *reply = new ReplyPath(std::move(call.reply));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), reply);
  gtk_widget_show(dialog);
}

class DialogPlugin : public Plugin {
public:
  std::string_view name() const override { return "dialog"; }
  std::string_view api_script() const override { return kDialogApiScript; }
  std::string_view init_script() const override { return kDialogInitScript; }
  std::vector<std::string_view> commands() const override {
    std::vector<std::string_view> names;
    for (const auto &c : kCommands)
      names.push_back(c.name);
    return names;
  }
  // A linear search over the three entries of kCommands; an unknown name returns false without
  // replying.
  bool handle(std::string_view command, PageCall &call) override {
    for (const auto &c : kCommands)
      if (c.name == command) {
        c.run(call);
        return true;
      }
    return false;
  }

private:
  struct Command {
    std::string_view name;
    void (*run)(PageCall &call);
  };
  static constexpr Command kCommands[] = {
      {"open", [](PageCall &call) { file_dialog(call, false); }},
      {"save", [](PageCall &call) { file_dialog(call, true); }},
      {"message", message_dialog},
  };
};

} // namespace

std::shared_ptr<Plugin> make_dialog_plugin() { return std::make_shared<DialogPlugin>(); }

} // namespace tolvi::webview
