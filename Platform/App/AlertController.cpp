#include "Platform/App/AlertController.h"

namespace platform {

bool AlertController::chooseAction(std::size_t index, const std::vector<std::string>& typedTexts)
{
    auto presenter = presentingViewController();
    if (!presenter || index >= actions_.size())
        return false;
    for (std::size_t field = 0; field < typedTexts.size() && field < textFields_.size(); ++field)
        textFields_[field].text = typedTexts[field];
    // A copy: dismissing may release this alert before the handler runs.
    auto handler = actions_[index].handler;
    presenter->dismiss(true, std::move(handler));
    return true;
}

} // namespace platform
