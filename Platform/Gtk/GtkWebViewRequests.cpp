// What a GtkWebView's pages ask of the user interface besides dialogs: new
// windows ("create", after the navigation delegate allowed the new-window
// action) and the camera and microphone ("permission-request"). Other permission
// requests get WebKit's own answer.

#include "Platform/Gtk/GtkNavigationAction.h"
#include "Platform/Gtk/GtkWebView.h"

#include <webkit/webkit.h>

namespace platform::gtk {

namespace {

// "scheme://host[:port]" of the view's page; "" when it has none.
std::string pageOrigin(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri)
        return "";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    char* text = webkit_security_origin_to_string(origin);
    std::string result = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
    return result;
}

MediaCaptureType mediaCaptureType(WebKitUserMediaPermissionRequest* request)
{
    bool audio = webkit_user_media_permission_is_for_audio_device(request);
    bool video = webkit_user_media_permission_is_for_video_device(request);
    if (audio && video)
        return MediaCaptureType::cameraAndMicrophone;
    return video ? MediaCaptureType::camera : MediaCaptureType::microphone;
}

} // namespace

void GtkWebView::connectPageRequests(WebKitWebView* view, GtkWebView& owner)
{
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, GtkWebView* owner) -> GtkWidget* {
                         owner->askToCreateWebView(navigationActionFrom(action, TargetFrame::none));
                         return nullptr;
                     }),
                     &owner);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, GtkWebView* owner) -> gboolean {
                         if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
                             return FALSE;
                         auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                         // Sharing the screen is not the camera.
                         if (webkit_user_media_permission_is_for_display_device(media))
                             return FALSE;
                         g_object_ref(request);
                         owner->askMediaCapturePermission(pageOrigin(view), mediaCaptureType(media),
                                                          [request](PermissionDecision decision) {
                                                              if (decision == PermissionDecision::grant)
                                                                  webkit_permission_request_allow(request);
                                                              else
                                                                  webkit_permission_request_deny(request);
                                                              g_object_unref(request);
                                                          });
                         return TRUE;
                     }),
                     &owner);
}

} // namespace platform::gtk
