// The bare GTK 3 + WebKitGTK 4.1 program that the start-up, memory and bridge figures of
// `make bench` are measured against: one 1280 x 820 window, one web view on the URL given as
// the first argument, and a script message handler "echo" that answers every message with
// its own value, so that a page can time `await window.webkit.messageHandlers.echo.postMessage(x)`.
// Everything else is left at the toolkit's defaults: whatever the application spends beyond
// this is its own cost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kDefaultUrl = "https://admin.velko.app/admin";
constexpr const char* kEchoHandler = "echo";

// Round-trips the message through JSON text, as any real bridge must decode a call and
// encode its answer; the page gets back a value equal to the one it sent.
gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  g_autofree char* json = jsc_value_to_json(message, 0);
  g_autoptr(JSCValue) answer =
      json ? jsc_value_new_from_json(context, json) : jsc_value_new_undefined(context);
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* url = argc > 1 ? argv[1] : kDefaultUrl;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connect before registering, so that no message can arrive unanswered.
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                   nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kEchoHandler, nullptr)) {
    g_printerr("baseline: cannot register the script message handler \"%s\"\n", kEchoHandler);
    return 1;
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the web view holds its own reference

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velko baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
