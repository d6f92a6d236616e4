#pragma once

// An alert as a view controller: what it shows and what choosing one of its actions does.

#include "Platform/App/ViewController.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// An alert: a title, a message, buttons and optional text fields, shown modally.
class AlertController : public ViewController {
public:
    enum class Style { alert, actionSheet };
    enum class ActionStyle { defaultStyle, cancel, destructive };
    struct Action {
        std::string title;
        ActionStyle style = ActionStyle::defaultStyle;
        // Runs on the main thread after the alert is gone; may be empty.
        std::function<void()> handler;
    };
    struct TextField {
        std::string placeholder;
        std::string text;
    };

    AlertController(std::string title, std::string message, Style style = Style::alert)
        : title_(std::move(title)), message_(std::move(message)), style_(style)
    {
    }

    // An alert stands over its presenter's screen without hiding it.
    bool coversPresenter() const override { return false; }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    Style style() const { return style_; }

    void addAction(Action action) { actions_.push_back(std::move(action)); }
    const std::vector<Action>& actions() const { return actions_; }
    void addTextField(TextField field) { textFields_.push_back(std::move(field)); }
    // The fields as the user left them; the backend writes the texts back before an
    // action's handler runs.
    std::vector<TextField>& textFields() { return textFields_; }

    // What a backend does when the user picks an action on screen: the typed texts
    // (in field order; missing ones keep their text) are written back, the alert is
    // dismissed, and the action's handler runs once it is gone. False, doing
    // nothing, when the alert is not presented or has no such action.
    bool chooseAction(std::size_t index, const std::vector<std::string>& typedTexts);

private:
    std::string title_;
    std::string message_;
    Style style_;
    std::vector<Action> actions_;
    std::vector<TextField> textFields_;
};

} // namespace platform
