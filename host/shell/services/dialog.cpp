/*
 * Turns the dialog commands' arguments into a spec and then into a JSON description that a
 * presenter shows. The presenter's raw response is mapped back to the page's answer. For a message
 * the response is a button index, which message_answer turns into a button name. For open and save
 * it is a list of paths, which file_answer reduces to null, one path or a list. The GTK presenter
 * builds the widget from the description alone and attaches a heap Pending to it. That Pending
 * answers once, either on the "response" signal or when the dialog object lets go of it without
 * one. The page script routes alert and confirm through the message command.
 */
#include "shell/services/dialog.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/handle.hpp"
#include "core/text_bound.hpp"
#include "shell/application.hpp"

namespace quill::services {
namespace {

// Far more than a save or open dialog offers; each filter is a row GTK lays out.
constexpr std::size_t max_filters = 256;
// This limit applies to each filter; together with max_filters, a dialog can list at most 256 ×
// 256 patterns.
constexpr std::size_t max_extensions = 256;

// ---- message ----

struct Button {
  std::string label;  // shown
  // Built-in sets answer a name that differs from the label (label "OK", name "Ok"); custom
  // buttons use their label for both.
  std::string name;   // answered
};

struct MessageSpec {
  std::string title;
  std::string message;
  std::string kind = "info";
  std::vector<Button> buttons;
  std::string dismissed;  // the answer when the dialog is closed without a button
};

// Null gives one OK button, a string names a built-in set, and an object maps fixed keys to
// labels. Every accepted form lists its cancel-like button first, and read_message relies on that
// for the dismissed answer.
std::expected<std::vector<Button>, std::string> read_buttons(const Call& call, const json& value) {
  auto bad = [&] {
    return std::unexpected(argument_error(call.command, "buttons", "unknown buttons " + value.dump()));
  };
  if (value.is_null()) return std::vector<Button>{{"OK", "Ok"}};
  if (value.is_string()) {
    const auto& kind = value.get_ref<const std::string&>();
    if (kind == "Ok") return std::vector<Button>{{"OK", "Ok"}};
    if (kind == "OkCancel") return std::vector<Button>{{"Cancel", "Cancel"}, {"OK", "Ok"}};
    if (kind == "YesNo") return std::vector<Button>{{"No", "No"}, {"Yes", "Yes"}};
    if (kind == "YesNoCancel") return std::vector<Button>{{"Cancel", "Cancel"}, {"No", "No"}, {"Yes", "Yes"}};
    return bad();
  }
  if (!value.is_object()) return bad();
  // Custom labels: the label is also the answer. Listed cancel first, the
  // way GTK orders a dialog's buttons.
  std::vector<std::string> keys;
  // Keys are matched exactly, so {"OK": "Go"} is rejected as unknown buttons.
  for (const auto& [key, label] : value.items()) {
    if (!label.is_string()) return bad();
    if (auto ok = check_text(label.get_ref<const std::string&>(), max_short_text, "the dialog's button label"); !ok)
      return std::unexpected(ok.error());
    keys.push_back(key);
  }
  // Sorting lets {"yes","no","cancel"} match {"cancel","no","yes"} whatever order the keys came
  // in; an extra or missing key falls through to bad().
  std::sort(keys.begin(), keys.end());
  using Keys = std::vector<std::string>;
  std::vector<std::string> order;
  if (keys == Keys{"ok"})
    order = {"ok"};
  else if (keys == Keys{"cancel", "ok"})
    order = {"cancel", "ok"};
  else if (keys == Keys{"no", "yes"})
    order = {"no", "yes"};
  else if (keys == Keys{"cancel", "no", "yes"})
    order = {"cancel", "no", "yes"};
  else
    return bad();
  std::vector<Button> buttons;
  for (const auto& key : order) {
    // Example: {"ok": "Save", "cancel": "Discard"} gives Discard then Save, answered as "Discard"
    // or "Save".
    auto label = value[key].get<std::string>();
    buttons.push_back({label, label});
  }
  return buttons;
}

std::expected<MessageSpec, std::string> read_message(const Call& call) {
  MessageSpec spec;
  auto message = string_arg(call, "message");
  if (!message) return std::unexpected(message.error());
  spec.message = std::move(*message);
  auto title = optional_arg<std::string>(call, "title");
  if (!title) return std::unexpected(title.error());
  spec.title = title->value_or("");
  // Both texts are bounded before kind and buttons are read, so an over-long message fails first
  // even when the buttons are also bad.
  for (auto [text, limit, what] : {std::tuple{&spec.message, max_message_text, "the dialog's message"},
                                   {&spec.title, max_short_text, "the dialog's title"}})
    if (auto ok = check_text(*text, limit, what); !ok) return std::unexpected(ok.error());
  auto kind = optional_arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  spec.kind = kind->value_or("info");
  if (spec.kind != "info" && spec.kind != "warning" && spec.kind != "error")
    return std::unexpected(argument_error(call.command, "kind", "unknown kind " + spec.kind));
  // A missing "buttons" key reaches read_buttons as null, which gives the single OK button.
  auto buttons = read_buttons(call, call.args.value("buttons", json()));
  if (!buttons) return std::unexpected(buttons.error());
  spec.buttons = std::move(*buttons);
  // Closing the dialog counts as its cancel button, else no, else the only one.
  spec.dismissed = spec.buttons.front().name;
  return spec;
}

// Only the labels go to the presenter; the names stay in the spec that handle captures, and the
// returned index maps back to them.
json describe(const MessageSpec& spec) {
  json labels = json::array();
  for (const auto& b : spec.buttons) labels.push_back(b.label);
  return {
      {"type", "message"}, {"title", spec.title}, {"message", spec.message}, {"kind", spec.kind}, {"buttons", labels}};
}

// A negative index, an index past the end, or null (dialog closed) all give the dismissed answer;
// for example, 5 with OkCancel answers "Cancel".
json message_answer(const MessageSpec& spec, const json& response) {
  if (response.is_number_integer()) {
    auto index = response.get<long long>();
    if (index >= 0 && static_cast<std::size_t>(index) < spec.buttons.size()) return spec.buttons[index].name;
  }
  return spec.dismissed;
}

// ---- open and save ----

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileSpec {
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  bool create_directories = true;
};

std::expected<FileSpec, std::string> read_file_spec(const Call& call, bool save) {
  // Options may sit under "options" or be the top-level arguments; if "options" is present but
  // null, every default applies.
  const json& options = call.args.contains("options") ? call.args["options"] : call.args;
  auto bad = [&](std::string_view key, std::string_view want) {
    return std::unexpected(argument_error(call.command, "options", std::string(key) + " must be " + std::string(want)));
  };
  // Defaults: no title, no default path, no filters, one file, files rather than folders, and
  // creating folders allowed.
  if (options.is_null()) return FileSpec{.save = save};
  if (!options.is_object()) return bad("options", "an object");
  FileSpec spec{.save = save};
  // The lambda fails only for a present, non-null value that is not a string; a missing or null
  // key leaves out unchanged.
  auto text = [&](const char* key, std::optional<std::string>& out) -> bool {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::optional<std::string> title;
  if (!text("title", title)) return bad("title", "a string");
  spec.title = title.value_or("");
  if (!text("defaultPath", spec.default_path)) return bad("defaultPath", "a string");
  if (auto ok = check_text(spec.title, max_short_text, "the dialog's title"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text(spec.default_path.value_or(""), max_short_text, "the dialog's default path"); !ok)
    return std::unexpected(ok.error());
  // A missing or null key keeps the field's default, which is why canCreateDirectories stays true
  // unless it is sent as false.
  for (auto [key, field] : {std::pair{"multiple", &spec.multiple},
                            {"directory", &spec.directory},
                            {"canCreateDirectories", &spec.create_directories}}) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_boolean()) return bad(key, "true or false");
    *field = it->get<bool>();
  }
  if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) return bad("filters", "a list");
    if (it->size() > max_filters)
      return std::unexpected("a dialog can't offer more than " + std::to_string(max_filters) + " filters");
    for (const auto& f : *it) {
      if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array())
        return bad("filters", "a list of {name, extensions}");
      Filter filter{f["name"].get<std::string>(), {}};
      if (auto ok = check_text(filter.name, max_short_text, "the dialog's filter name"); !ok)
        return std::unexpected(ok.error());
      if (f["extensions"].size() > max_extensions)
        return std::unexpected("a dialog's filter can't hold more than " + std::to_string(max_extensions) +
                               " extensions");
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad("filters", "a list of {name, extensions}");
        if (auto ok = check_text(e.get_ref<const std::string&>(), max_short_text, "the dialog's filter extension"); !ok)
          return std::unexpected(ok.error());
        filter.extensions.push_back(e.get<std::string>());
      }
      spec.filters.push_back(std::move(filter));
    }
  }
  return spec;
}

// A save description leaves out multiple and directory. file_dialog reads both with a default of
// false, so a save never selects several files or a folder.
json describe(const FileSpec& spec) {
  json filters = json::array();
  for (const auto& f : spec.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  json d = {{"type", spec.save ? "save" : "open"},
            {"title", spec.title},
            {"defaultPath", spec.default_path ? json(*spec.default_path) : json(nullptr)},
            {"filters", filters},
            {"canCreateDirectories", spec.create_directories}};
  if (!spec.save) {
    d["multiple"] = spec.multiple;
    d["directory"] = spec.directory;
  }
  return d;
}

// Non-string entries are dropped, and an empty result counts as cancelled (null). Without
// multiple, or for a save, only the first path is answered.
json file_answer(const FileSpec& spec, const json& response) {
  json paths = json::array();
  if (response.is_array())
    for (const auto& p : response)
      if (p.is_string()) paths.push_back(p);
  if (paths.empty()) return nullptr;
  if (spec.multiple && !spec.save) return paths;
  return paths.front();
}

// "pdf" -> "*.[pP][dD][fF]": extensions match in either letter case.
std::string extension_pattern(const std::string& extension) {
  // A lone "*" matches every name; otherwise non-letters pass through, so "tar.gz" becomes
  // "*.[tT][aA][rR].[gG][zZ]".
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
      pattern += std::string("[") + static_cast<char>(std::tolower(u)) + static_cast<char>(std::toupper(u)) + "]";
    else
      pattern += c;
  }
  return pattern;
}

// stat follows links, so a link to a folder counts as a folder; a failed stat counts as not a
// folder.
bool is_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An existing folder only sets the current folder. Otherwise the path splits at the last slash:
// "/home/a/b.txt" gives folder "/home/a" and name "b.txt", and "/x" gives folder "/". A save
// suggests the name; an open selects the full path only when it has a folder part.
void apply_default_path(GtkFileChooser* chooser, const json& description) {
  const json& default_path = description["defaultPath"];
  if (!default_path.is_string() || default_path.get_ref<const std::string&>().empty()) return;
  const auto& path = default_path.get_ref<const std::string&>();
  bool save = description["type"] == "save";
  if (is_folder(path)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!folder.empty() && is_folder(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save)
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  else if (!folder.empty())
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

// ---- showing ----

// What a shown dialog owes the page. Kept on the dialog: if the dialog goes
// without a response (its window closed), the page still gets the dismissed answer.
struct Pending {
  DialogPresenter::Respond respond;
  std::function<std::expected<json, std::string>(GtkDialog* dialog, int response)> response_of;
  bool responded = false;

  void finish(GtkDialog* dialog, int response) {
    // The exchange makes respond run at most once, whichever comes first: the response or the
    // release of the data.
    if (std::exchange(responded, true)) return;
    respond(response_of(dialog, response));
  }
};

// After a response, finish does nothing here. If the dialog went without one, response_of gets a
// null dialog and a negative id, and both response_of functions answer null for that.
void free_pending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->finish(nullptr, GTK_RESPONSE_DELETE_EVENT);
  delete pending;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<Pending*>(data)->finish(dialog, response);
  // Destroying the dialog leads to the release of its "quill-dialog-pending" data, and that runs
  // free_pending, which deletes the Pending.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show(GtkWidget* dialog, GtkWindow* parent, Pending pending) {
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // Closing the parent window then also destroys the dialog, and free_pending still answers the
    // page.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The dialog's object data owns the Pending; the signal handler uses the same raw pointer.
  auto* owned = new Pending(std::move(pending));
  g_object_set_data_full(G_OBJECT(dialog), "quill-dialog-pending", owned, free_pending);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), owned);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// The dialogs are built from the description the service made, so they show
// exactly what a stand-in presenter is told.
GtkWidget* message_dialog(const json& d, GtkWindow* parent) {
  const auto& kind = d["kind"].get_ref<const std::string&>();
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The text goes in as an argument, never as the format.
  auto* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                        d["message"].get_ref<const std::string&>().c_str());
  const auto& title = d["title"].get_ref<const std::string&>();
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  const json& labels = d["buttons"];
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A plain label: custom texts keep their underscores.
    auto* button = gtk_button_new_with_label(labels[i].get_ref<const std::string&>().c_str());
    // Each button's response id is its index, so a response maps straight into spec.buttons.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
  }
  // The last button is the default, e.g. with YesNoCancel: Cancel 0, No 1, Yes 2 (default).
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(labels.size()) - 1);
  return dialog;
}

GtkWidget* file_dialog(const json& d, GtkWindow* parent) {
  bool save = d["type"] == "save";
  bool multiple = d.value("multiple", false);
  // directory is not read for a save, because a save always uses the save action.
  auto action = save                          ? GTK_FILE_CHOOSER_ACTION_SAVE
                : d.value("directory", false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const auto& title = d["title"].get_ref<const std::string&>();
  auto* dialog =
      gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent, action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Restricting the chooser to local files lets gtk_file_chooser_get_filenames return local paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  gtk_file_chooser_set_create_folders(chooser, d.value("canCreateDirectories", true));
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : d["filters"]) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f["name"].get_ref<const std::string&>().c_str());
    for (const auto& e : f["extensions"])
      gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // The default path is applied last, after the action, selection mode and filters are set.
  apply_default_path(chooser, d);
  return dialog;
}

// A chosen name that is not UTF-8 can't travel as JSON text, and a lossy copy
// would name another file: such a choice fails instead.
std::expected<json, std::string> chosen_paths(GtkDialog* dialog, int response) {
  // Cancel, a closed window, and the no-dialog call from free_pending all answer null; accepting
  // with nothing chosen gives an empty list, which file_answer also turns into null.
  if (!dialog || response != GTK_RESPONSE_ACCEPT) return nullptr;
  json paths = json::array();
  std::string unreadable;
  g_slist_ptr<g_free> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
  for (GSList* f = files.get(); f; f = f->next) {
    auto* name = static_cast<const char*>(f->data);
    // Every name is checked, but only the first invalid one is kept, in display form, to name in
    // the error.
    if (g_utf8_validate(name, -1, nullptr)) {
      paths.push_back(name);
    } else if (unreadable.empty()) {
      g_char_ptr shown(g_filename_display_name(name));
      unreadable = shown.get();
    }
  }
  if (!unreadable.empty()) return std::unexpected("the chosen path is not valid UTF-8: " + unreadable);
  return paths;
}

class GtkDialogPresenter final : public DialogPresenter {
 public:
  void present(const json& description, GtkWindow* parent, Respond respond) override {
    if (description["type"] == "message") {
      show(message_dialog(description, parent), parent,
           {std::move(respond), [](GtkDialog*, int response) -> std::expected<json, std::string> {
              // Non-negative responses are button indexes; GTK's negative ids (close, delete)
              // become null, which message_answer maps to the dismissed button.
              return response >= 0 ? json(response) : json(nullptr);
            }});
    } else {
      show(file_dialog(description, parent), parent, {std::move(respond), chosen_paths});
    }
  }
};

// confirm returns a promise rather than a boolean: it resolves true only for the answer "Ok" and
// rejects if the invoke rejects.
constexpr std::string_view page_script_text = R"JS(
(() => {
  if (!window.__SHELL__) return;
  const text = (message) => message === undefined ? '' : String(message);
  // alert returns at once; the dialog answers later and nobody waits for it.
  window.alert = (message) => {
    window.__SHELL__.invoke('plugin:dialog|message', { message: text(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    window.__SHELL__.invoke('plugin:dialog|message', { message: text(message), buttons: 'OkCancel' })
      .then((answer) => answer === 'Ok');
})();
)JS";

}  // namespace

std::shared_ptr<DialogPresenter> gtk_dialog_presenter() { return std::make_shared<GtkDialogPresenter>(); }

std::string DialogService::page_script() const { return std::string(page_script_text); }

// A caller window that can't be found gives an unparented dialog. Argument errors are answered at
// once; otherwise the answer comes later from the presenter's callback. Unknown commands return
// false.
bool DialogService::handle(Call& call) {
  const auto& c = call.command;
  auto responder = call.responder;
  auto caller = app_->window(call.window_label);
  GtkWindow* parent = caller ? caller->gtk_window() : nullptr;
  if (c == "message") {
    auto spec = read_message(call);
    if (!spec) return responder->answer(std::unexpected(spec.error())), true;
    // The callback keeps its own copy of the spec, because the dialog answers after handle has
    // returned.
    presenter_->present(describe(*spec), parent, [responder, spec = *spec](std::expected<json, std::string> response) {
      answer_from(*responder, [&]() -> Reply {
        if (!response) return std::unexpected(response.error());
        return message_answer(spec, *response);
      });
    });
  } else if (c == "open" || c == "save") {
    auto spec = read_file_spec(call, c == "save");
    if (!spec) return responder->answer(std::unexpected(spec.error())), true;
    presenter_->present(describe(*spec), parent, [responder, spec = *spec](std::expected<json, std::string> response) {
      answer_from(*responder, [&]() -> Reply {
        if (!response) return std::unexpected(response.error());
        return file_answer(spec, *response);
      });
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace quill::services
