#pragma once

// An alert inside its modal window: the title and message, an entry per text
// field, and a button per action. A button (or Enter, for the first default-style
// action; or Escape and the close button, for the cancel action) hands the typed
// texts and the action to AlertController::chooseAction.

#include "Platform/App/AlertController.h"
#include "Platform/App/Application.h"

#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

class AlertContent {
public:
    // Fills the window; lives as long as the window shows the alert.
    AlertContent(::GtkWindow* window, const std::shared_ptr<AlertController>& alert);
    AlertContent(const AlertContent&) = delete;
    AlertContent& operator=(const AlertContent&) = delete;

    // Chooses the cancel action; false when the alert has none.
    bool cancel() const;

private:
    static void buttonClicked(GtkWidget* button, void* content);
    // May end with this content destroyed, together with its window.
    void choose(std::size_t index) const;

    std::weak_ptr<AlertController> alert_;
    std::vector<GtkWidget*> entries_;
    std::optional<std::size_t> cancelIndex_;
};

} // namespace platform::gtk
