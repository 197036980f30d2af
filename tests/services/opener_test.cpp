// The opener's page script: which link clicks are handed to the system and
// which are left to the page.
#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "shell/services/opener_script.hpp"
#include "support/app_harness.hpp"

namespace quill {
namespace {

using test::AppHarness;

// Stands in for the opener: the real page script, and a record of the addresses sent.
class RecordingOpener final : public Service {
 public:
  // This name routes 'plugin:opener|…' calls to this service.
  std::string_view name() const override { return "opener"; }
  // The real page script is used, so the test checks the rules that ship.
  std::string page_script() const override { return services::opener_page_script(); }
  // Records the arguments and answers null, so the page's invoke resolves.
  bool handle(Call& call) override {
    calls->push_back(call.args);
    call.responder->answer(nullptr);
    return true;
  }
  // Shared so the test keeps its view of the calls after the service is moved into the harness.
  std::shared_ptr<std::vector<json>> calls = std::make_shared<std::vector<json>>();
};

TEST(OpenerScriptTest, HandsOverOnlyTheClicksTheRulesName) {
  // The pointer is taken before the move, since `opener` is empty afterwards.
  auto opener = std::make_unique<RecordingOpener>();
  auto calls = opener->calls;
  test::HarnessOptions options;
  options.services.push_back(std::move(opener));
  AppHarness harness(std::move(options));

  // Each case: the link's attributes, the click, and whether the page's own
  // handler cancels it first. A last listener keeps what the script decided
  // and stops every navigation.
  auto outcome = harness.eval(R"JS(
    const cases = [
      {href: 'https://quillory.app/help', target: '_blank'},
      {href: 'mailto:hello@quillory.app', click: {ctrlKey: true}},
      {href: 'tel:+441234567', click: {shiftKey: true}},
      {href: 'http://localhost:1234/x', target: '_blank', inner: true},
      {href: 'https://quillory.app/a', },
      {href: 'https://quillory.app/b', target: '_blank', click: {metaKey: true}},
      {href: 'https://quillory.app/c', target: '_blank', click: {altKey: true}},
      {href: 'https://quillory.app/d', target: '_blank', click: {button: 1}},
      {href: 'https://quillory.app/e', target: '_blank', pagePrevents: true},
      {href: 'ftp://quillory.app/f', target: '_blank'},
      {href: 'guide/index.html', target: '_blank'},
      {target: '_blank'},
      {href: 'https://quillory.app/g', target: '_self', click: {ctrlKey: true, shiftKey: true}},
    ];
    let decided = null;
    window.addEventListener('click', (e) => { decided = e.defaultPrevented; e.preventDefault(); });
    const results = [];
    for (const c of cases) {
      const a = document.createElement('a');
      if (c.href !== undefined) a.setAttribute('href', c.href);
      if (c.target) a.target = c.target;
      const span = document.createElement('span');
      span.textContent = 'link';
      a.append(span);
      if (c.pagePrevents) a.addEventListener('click', (e) => e.preventDefault());
      document.body.append(a);
      decided = null;
      (c.inner ? span : a).dispatchEvent(new MouseEvent('click',
          {bubbles: true, cancelable: true, button: 0, ...(c.click || {})}));
      results.push(c.pagePrevents ? 'page' : decided ? 'handed' : 'left');
      a.remove();
    }
    // A marker call after the clicks: calls reach the service in order, so
    // every call a click made has arrived before it.
    await window.__SHELL__.invoke('plugin:opener|open_url', {url: 'https://quillory.app/marker'});
    return results;)JS");

  // "handed" means the script cancelled the click to pass it on. Cases handed on: _blank links,
  // including one clicked on a child span, mailto with Ctrl, tel with Shift, and _self with
  // Ctrl+Shift. Links without _blank and with no modifier, Meta, Alt or the middle button, ftp,
  // relative and missing hrefs are left. A click the page already cancelled is not touched.
  EXPECT_EQ(outcome, (json{"handed", "handed", "handed", "handed", "left", "left", "left", "left", "page", "left",
                           "left", "left", "handed"}));
  // Exactly the handed clicks reached the service, in click order, followed by the marker.
  EXPECT_EQ(*calls, (std::vector<json>{
                        {{"url", "https://quillory.app/help"}},
                        {{"url", "mailto:hello@quillory.app"}},
                        {{"url", "tel:+441234567"}},
                        {{"url", "http://localhost:1234/x"}},
                        {{"url", "https://quillory.app/g"}},
                        {{"url", "https://quillory.app/marker"}},
                    }));
}

}  // namespace
}  // namespace quill
