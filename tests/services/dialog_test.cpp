// The dialog service: the exact calls alert() and confirm() make, answers
// given in the person's place, and one real GTK dialog answered in place.
#include "shell/services/dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "answering_presenter.hpp"
#include "core/handle.hpp"
#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

using services::DialogService;
using test::AppHarness;

// The dialog service, keeping the arguments of every call it gets.
class RecordingDialog final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override { return inner_.page_script(); }
  void attach(Application& app) override { inner_.attach(app); }
  // Each call's arguments are recorded before it is passed to the real service, including calls
  // the service then rejects.
  bool handle(Call& call) override {
    calls->push_back(call.args);
    return inner_.handle(call);
  }
  // Both members are shared pointers, so the fixture keeps access to them after the service itself
  // is moved into the harness.
  std::shared_ptr<std::vector<json>> calls = std::make_shared<std::vector<json>>();
  std::shared_ptr<test::AnsweringPresenter> presenter = std::make_shared<test::AnsweringPresenter>();

 private:
  // `presenter` is declared above `inner_`, so it is already built when `inner_` is initialised
  // with it.
  DialogService inner_{presenter};
};

class DialogTest : public test::SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    auto service = std::make_unique<RecordingDialog>();
    // The shared pointers are copied out before `service` is moved away.
    calls = service->calls;
    presenter = service->presenter;
    test::HarnessOptions options;
    options.services.push_back(std::move(service));
    harness = new AppHarness(std::move(options));
  }
  // The answer is cleared after each test, so a test that sets none gets the real GTK dialog; the
  // last test depends on that.
  void TearDown() override { presenter->answer = nullptr; }

  // The person presses the button labelled `label` (closes the dialog when empty).
  static void press(const std::string& label) {
    // The answer gives the index of the button whose label matches. For confirm's ["Cancel",
    // "OK"], pressing "OK" gives 1. No match, as with an empty label, gives null, which stands for
    // a dialog closed without a button.
    presenter->answer = [label](const json& d) -> json {
      // `seen` keeps every description the presenter received. It is only cleared in the bounds
      // test.
      seen.push_back(d);
      for (std::size_t i = 0; i < d["buttons"].size(); ++i)
        if (d["buttons"][i] == label) return i;
      return nullptr;
    };
  }
  static void choose(json paths) {
    // The chosen paths are returned unchanged, null included.
    presenter->answer = [paths](const json& d) {
      seen.push_back(d);
      return paths;
    };
  }
  static json call(const std::string& command, const json& args) {
    // The call is wrapped in try, so each result is {ok} or {error}. `args` is written into the
    // script as a JSON literal.
    return harness->eval("try { return {ok: await window.__SHELL__.invoke('plugin:dialog|" + command + "', " +
                         args.dump() + ")}; } catch (e) { return {error: e}; }");
  }

  static inline std::shared_ptr<std::vector<json>> calls;
  static inline std::shared_ptr<test::AnsweringPresenter> presenter;
  static inline std::vector<json> seen;
};

TEST_F(DialogTest, AlertAndConfirmSendExactlyTheirArguments) {
  press("OK");
  calls->clear();
  // alert returns undefined at once. Its call reaches the service later, so the main loop is
  // pumped until it is recorded.
  auto alerted = harness->eval("const r = alert('Saved “Skirt”.'); return r === undefined;");
  EXPECT_EQ(alerted, true);
  harness->pump_until([&] { return calls->size() == 1; });
  ASSERT_EQ(calls->size(), 1u);
  // Comparing dumps also checks the exact keys and their order: alert sends only the message, with
  // no buttons key.
  EXPECT_EQ((*calls)[0].dump(), R"({"message":"Saved “Skirt”."})");

  EXPECT_EQ(harness->eval("return await confirm('Delete it?');"), true);
  // confirm adds 'OkCancel', which reaches the presenter as ["Cancel", "OK"]. The confirm resolves
  // true only for OK.
  EXPECT_EQ((*calls)[1].dump(), R"({"message":"Delete it?","buttons":"OkCancel"})");
  EXPECT_EQ(seen.back()["buttons"], (json{"Cancel", "OK"}));
  press("Cancel");
  EXPECT_EQ(harness->eval("return await confirm('Delete it?');"), false);
  press("");  // closed without a button
  EXPECT_EQ(harness->eval("return await confirm('Delete it?');"), false);
}

TEST_F(DialogTest, MessageAnswersWithTheChosenButtonsName) {
  struct Case {
    json args;
    std::string pressed;  // empty: closed
    json expected;
  };
  // Closing a dialog answers with its cancel-like button: 'Ok' for Ok alone, 'No' for YesNo,
  // 'Cancel' for YesNoCancel, or the custom cancel label. An invalid buttons or kind value, or a
  // missing message, is an argument error naming the key.
  const std::vector<Case> cases = {
      {{{"message", "m"}}, "OK", "Ok"},
      {{{"message", "m"}, {"buttons", "Ok"}}, "", "Ok"},
      {{{"message", "m"}, {"buttons", "YesNo"}}, "Yes", "Yes"},
      {{{"message", "m"}, {"buttons", "YesNo"}}, "", "No"},
      {{{"message", "m"}, {"buttons", "YesNoCancel"}}, "No", "No"},
      {{{"message", "m"}, {"buttons", "YesNoCancel"}}, "", "Cancel"},
      {{{"message", "m"}, {"buttons", {{"ok", "Save_As"}, {"cancel", "Keep"}}}}, "Save_As", "Save_As"},
      {{{"message", "m"}, {"buttons", {{"ok", "Save"}, {"cancel", "Keep"}}}}, "", "Keep"},
      {{{"message", "m"}, {"buttons", {{"yes", "Copy"}, {"no", "Change"}, {"cancel", "Stop"}}}}, "Change", "Change"},
      {{{"message", "m"}, {"buttons", "Maybe"}},
       "",
       {{"error", "invalid args `buttons` for command `message`: unknown buttons \"Maybe\""}}},
      {{{"message", "m"}, {"buttons", {{"ok", 1}}}},
       "",
       {{"error", "invalid args `buttons` for command `message`: unknown buttons {\"ok\":1}"}}},
      {{{"message", "m"}, {"kind", "fatal"}},
       "",
       {{"error", "invalid args `kind` for command `message`: unknown kind fatal"}}},
      {{{"title", "t"}},
       "",
       {{"error", "invalid args `message` for command `message`: command message missing required key message"}}},
  };
  for (const auto& c : cases) {
    press(c.pressed);
    auto got = call("message", c.args);
    if (c.expected.is_object())
      EXPECT_EQ(got, c.expected) << c.args.dump();
    else
      EXPECT_EQ(got, (json{{"ok", c.expected}})) << c.args.dump();
  }
  press("OK");
  // The presenter's description carries the type, title, message and kind, plus the default single
  // "OK" button.
  call("message", {{"message", "Gone"}, {"title", "Quillory"}, {"kind", "warning"}});
  EXPECT_EQ(
      seen.back(),
      (json{
          {"type", "message"}, {"title", "Quillory"}, {"message", "Gone"}, {"kind", "warning"}, {"buttons", {"OK"}}}));
}

TEST_F(DialogTest, OpenAndSaveAnswerPathsOrNull) {
  json filters = {{{"name", "Patterns"}, {"extensions", {"quillory", "json"}}}};
  struct Case {
    std::string command;
    json options;
    json chosen;
    json expected;
  };
  // With one-element choices, a single-selection open or save answers a plain string, while
  // multiple answers the list. A null choice answers null. Filters and defaultPath of the wrong
  // type are refused.
  const std::vector<Case> cases = {
      {"open", {{"filters", filters}}, {"/a/x.quillory"}, "/a/x.quillory"},
      {"open", {{"multiple", true}}, {"/a/1.pdf", "/a/2.pdf"}, {"/a/1.pdf", "/a/2.pdf"}},
      {"open", {{"multiple", true}}, nullptr, nullptr},
      {"open", {{"directory", true}}, {"/media/usb"}, "/media/usb"},
      {"open", json::object(), nullptr, nullptr},
      {"save", {{"defaultPath", "/a/Skirt.pdf"}}, {"/a/Skirt 2.pdf"}, "/a/Skirt 2.pdf"},
      {"save", json::object(), nullptr, nullptr},
      {"open",
       {{"filters", "pdf"}},
       nullptr,
       {{"error", "invalid args `options` for command `open`: filters must be a list"}}},
      {"save",
       {{"defaultPath", 3}},
       nullptr,
       {{"error", "invalid args `options` for command `save`: defaultPath must be a string"}}},
  };
  for (const auto& c : cases) {
    choose(c.chosen);
    auto got = call(c.command, {{"options", c.options}});
    if (c.expected.is_object())
      EXPECT_EQ(got, c.expected) << c.command << c.options.dump();
    else
      EXPECT_EQ(got, (json{{"ok", c.expected}})) << c.command << c.options.dump();
  }
  choose(nullptr);
  call("open", {{"options", {{"title", "Open a pattern"}, {"filters", filters}, {"defaultPath", "/a"}}}});
  // Missing options are filled in before the presenter sees them: canCreateDirectories true,
  // multiple and directory false.
  EXPECT_EQ(seen.back(), (json{{"type", "open"},
                               {"title", "Open a pattern"},
                               {"defaultPath", "/a"},
                               {"filters", filters},
                               {"canCreateDirectories", true},
                               {"multiple", false},
                               {"directory", false}}));
}

TEST_F(DialogTest, TextsPastTheirBoundsAreRefusedBeforeAnyDialogShows) {
  const std::string message(4096, 'm'), text(4096, 't');
  // marks(n) is "a" followed by n combining acute accents. 30 in a row are allowed and 31 are
  // refused.
  auto marks = [](std::size_t n) {
    std::string marked = "a";
    for (std::size_t i = 0; i < n; ++i) marked += "\u0301";
    return marked;
  };
  // over() adds one byte, so a 4096-byte text becomes 4097 and crosses the bound.
  auto over = [](const std::string& at) { return at + "x"; };
  auto filter = [](json name, json extensions) { return json::array({{{"name", name}, {"extensions", extensions}}}); };
  auto many = [](std::size_t n, const json& one) { return json(std::vector<json>(n, one)); };
  // 256 filters, one of them with 256 extensions.
  json most_filters = many(255, filter("n", {"x"})[0]);
  most_filters.push_back(filter(text, many(256, "x"))[0]);
  struct Case {
    std::string command;
    json args;
    std::string error;  // empty: shown
  };
  const std::vector<Case> cases = {
      {"message", {{"message", message}, {"title", text}, {"buttons", {{"ok", text}}}}, ""},
      {"message", {{"message", marks(30)}}, ""},
      {"message", {{"message", over(message)}}, "the dialog's message is longer than 4096 bytes"},
      {"message", {{"message", marks(31)}}, "the dialog's message has more than 30 combining marks in a row"},
      {"message", {{"message", "m"}, {"title", over(text)}}, "the dialog's title is longer than 4096 bytes"},
      {"message",
       {{"message", "m"}, {"buttons", {{"yes", "Yes"}, {"no", over(text)}}}},
       "the dialog's button label is longer than 4096 bytes"},
      {"save", {{"options", {{"title", text}, {"defaultPath", "/" + text.substr(1)}, {"filters", most_filters}}}}, ""},
      {"open", {{"options", {{"title", over(text)}}}}, "the dialog's title is longer than 4096 bytes"},
      {"save", {{"options", {{"defaultPath", over(text)}}}}, "the dialog's default path is longer than 4096 bytes"},
      {"open",
       {{"options", {{"filters", filter(over(text), {"pdf"})}}}},
       "the dialog's filter name is longer than 4096 bytes"},
      {"open",
       {{"options", {{"filters", filter("PDF", {"pdf", over(text)})}}}},
       "the dialog's filter extension is longer than 4096 bytes"},
      {"open",
       {{"options", {{"filters", many(257, filter("PDF", {"pdf"}))}}}},
       "a dialog can't offer more than 256 filters"},
      {"open",
       {{"options", {{"filters", filter("PDF", many(257, "pdf"))}}}},
       "a dialog's filter can't hold more than 256 extensions"},
  };
  for (const auto& c : cases) {
    // With the presenter answering null and `seen` cleared, the size of `seen` shows whether a
    // case reached the presenter.
    choose(nullptr);
    seen.clear();
    auto got = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(got.contains("ok")) << got.dump().substr(0, 200);
      EXPECT_EQ(seen.size(), 1u) << c.command;
    } else {
      EXPECT_EQ(got, (json{{"error", c.error}})) << c.command;
      // A refused case must never reach the presenter: bounds are checked before any dialog shows.
      EXPECT_TRUE(seen.empty()) << c.error;
    }
  }
}

// Finds a shown dialog of `type` among the toplevels.
GtkWidget* shown_dialog(GType type) {
  // It scans every toplevel and keeps the last visible one of `type`. g_list_free frees only the
  // list, not the widgets in it.
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(all);
  return found;
}

TEST_F(DialogTest, RealDialogsLeaveTheMainLoopRunningAndAnswerWhenPressed) {
  // The promise is stored on window rather than awaited, so the eval returns while the dialog is
  // still open.
  harness->eval(R"(window.answer = window.__SHELL__.invoke('plugin:dialog|message',
      {message: 'Replace the file?', title: 'Quillory', kind: 'warning', buttons: 'OkCancel'}); return true;)");
  GtkWidget* dialog = nullptr;
  // The lambda assigns `dialog` as a side effect, so after the pump it holds the found widget.
  ASSERT_TRUE(harness->pump_until([&] { return (dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Quillory");
  // The dialog is transient for the main window's GTK window.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), harness->app().window("main")->gtk_window());
  // Other calls are still answered while the dialog is up.
  EXPECT_EQ(harness->eval("return await window.__SHELL__.invoke('plugin:app|name');"), "Quillory");
  // The response makes the page's stored promise resolve to the button's name, 'Ok'.
  gtk_dialog_response(GTK_DIALOG(dialog), 1);  // the second button, OK
  EXPECT_EQ(harness->eval("return await window.answer;"), "Ok");
  // The dialog is no longer shown once it has answered.
  EXPECT_EQ(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), nullptr);

  harness->eval(R"(window.answer = window.__SHELL__.invoke('plugin:dialog|save',
      {options: {title: 'Save the sheet', defaultPath: '/tmp/Sheet.pdf'}}); return true;)");
  ASSERT_TRUE(harness->pump_until([&] { return (dialog = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  g_char_ptr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
  // The file chooser's current name is the last part of defaultPath.
  EXPECT_STREQ(name.get(), "Sheet.pdf");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Cancelling the save dialog answers null.
  EXPECT_EQ(harness->eval("return await window.answer;"), nullptr);
}

}  // namespace
}  // namespace quill
