/*
 * Fills a window with an alert's title, message, text fields and action buttons and reports the
 * user's answer to the AlertController. The constructor builds the widgets and notes the entries
 * and the first cancel action; later a button click or cancel() ends in choose(), which gathers
 * the texts and calls chooseAction. The alert is held weakly, so an answer after it is gone does
 * nothing.
 */
#include "Platform/Gtk/AlertContent.h"

#include <gtk/gtk.h>

#include <string>

namespace platform::gtk {

namespace {

// Which action a button stands for.
constexpr const char* actionIndexKey = "platform-alert-action";
constexpr int alertWidth = 320;
constexpr int spacing = 12;

GtkWidget* label(const std::string& text, const char* cssClass)
{
    GtkWidget* widget = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 40);
    if (cssClass)
        gtk_widget_add_css_class(widget, cssClass);
    return widget;
}

void setMargins(GtkWidget* widget, int margin)
{
    gtk_widget_set_margin_start(widget, margin);
    gtk_widget_set_margin_end(widget, margin);
    gtk_widget_set_margin_top(widget, margin);
    gtk_widget_set_margin_bottom(widget, margin);
}

const char* cssClassOf(AlertController::ActionStyle style)
{
    switch (style) {
    case AlertController::ActionStyle::destructive:
        return "destructive-action";
    case AlertController::ActionStyle::defaultStyle:
        return "suggested-action";
    case AlertController::ActionStyle::cancel:
        break;
    }
    return nullptr;
}

} // namespace

AlertContent::AlertContent(::GtkWindow* window, const std::shared_ptr<AlertController>& alert) : alert_(alert)
{
    gtk_window_set_title(window, alert->title().c_str());
    gtk_window_set_resizable(window, FALSE);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_size_request(column, alertWidth, -1);
    setMargins(column, spacing);
    if (!alert->title().empty())
        gtk_box_append(GTK_BOX(column), label(alert->title(), "title-4"));
    if (!alert->message().empty())
        gtk_box_append(GTK_BOX(column), label(alert->message(), nullptr));

    // entries_ keeps the order of textFields(), and choose() hands over the typed texts in that
    // same order.
    for (const auto& field : alert->textFields()) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), field.placeholder.c_str());
        gtk_editable_set_text(GTK_EDITABLE(entry), field.text.c_str());
        // Enter in the entry triggers the window's default widget, set further down.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_append(GTK_BOX(column), entry);
        entries_.push_back(entry);
    }

    // An action sheet lists its choices one under the other.
    bool sheet = alert->style() == AlertController::Style::actionSheet;
    GtkWidget* buttons = gtk_box_new(sheet ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing / 2);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    GtkWidget* defaultButton = nullptr;
    const auto& actions = alert->actions();
    for (std::size_t index = 0; index < actions.size(); ++index) {
        GtkWidget* button = gtk_button_new_with_label(actions[index].title.c_str());
        if (const char* cssClass = cssClassOf(actions[index].style))
            gtk_widget_add_css_class(button, cssClass);
        // The index itself is stored in the pointer, so no memory has to be freed; index 0 is
        // stored as null and reads back as 0.
        g_object_set_data(G_OBJECT(button), actionIndexKey, GSIZE_TO_POINTER(index));
        // The handler gets this as a raw pointer, so the content must stay at its address while
        // the buttons can be clicked.
        g_signal_connect(button, "clicked", G_CALLBACK(buttonClicked), this);
        gtk_box_append(GTK_BOX(buttons), button);
        // Tests whether an index is set, not its value, so a cancel action at 0 counts and later
        // ones are ignored. For OK (default style) and Cancel, cancelIndex_ becomes 1 and
        // defaultButton is OK.
        if (actions[index].style == AlertController::ActionStyle::cancel && !cancelIndex_)
            cancelIndex_ = index;
        if (actions[index].style == AlertController::ActionStyle::defaultStyle && !defaultButton)
            defaultButton = button;
    }
    gtk_box_append(GTK_BOX(column), buttons);
    gtk_window_set_child(window, column);
    gtk_window_set_default_widget(window, defaultButton);
    // Without a cancel action the alert waits for an answer.
    gtk_window_set_deletable(window, cancelIndex_.has_value());
}

bool AlertContent::cancel() const
{
    if (!cancelIndex_)
        return false;
    choose(*cancelIndex_);
    return true;
}

void AlertContent::buttonClicked(GtkWidget* button, void* content)
{
    static_cast<AlertContent*>(content)->choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), actionIndexKey)));
}

// Copies the texts before chooseAction, since that call may destroy the entries and this object;
// nothing here reads a member afterwards. The local shared pointer keeps the alert alive for the
// length of the call.
void AlertContent::choose(std::size_t index) const
{
    auto alert = alert_.lock();
    if (!alert)
        return;
    std::vector<std::string> typed;
    for (GtkWidget* entry : entries_)
        typed.emplace_back(gtk_editable_get_text(GTK_EDITABLE(entry)));
    alert->chooseAction(index, typed);
}

} // namespace platform::gtk
