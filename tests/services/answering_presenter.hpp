#pragma once
// Stands in for the person at the dialogs: `answer` gets each dialog's
// description and gives the response at once. Without an answer the real
// GTK dialog shows.
#include <functional>
#include <memory>

#include "shell/services/dialog.hpp"

namespace quill::test {

class AnsweringPresenter final : public services::DialogPresenter {
 public:
  std::function<json(const json& description)> answer;

  void present(const json& description, GtkWindow* parent, Respond respond) override {
    if (answer) return respond(answer(description));
    real_->present(description, parent, std::move(respond));
  }

 private:
  std::shared_ptr<services::DialogPresenter> real_ = services::gtk_dialog_presenter();
};

}  // namespace quill::test
