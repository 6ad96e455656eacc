// Web-view behaviour beside the bridge: load failures and script results.
#include <memory>
#include <utility>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar*, GError*, gpointer) {
  // Handled: WebKitGTK shows its built-in error page only for an unhandled failure.
  return TRUE;
}

namespace {

// Carries the callback across the asynchronous evaluation; created by evaluate_script_for_text and
// freed by on_evaluated.
struct Evaluation {
  std::function<void(Result<std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A placeholder, as both branches below replace it.
  Result<std::string> outcome = fail("no value");
  // A script that throws also ends here, with its message in the error.
  if (!value) {
    outcome = fail(error ? error->message : "evaluation failed");
  } else {
    // Uses JavaScript's own string conversion: 1 + 1 gives "2" and undefined gives "undefined",
    // both as successes.
    gchar* text = jsc_value_to_string(value);
    outcome = std::string(text ? text : "");
    g_free(text);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (evaluation->done) evaluation->done(std::move(outcome));
}

}  // namespace

// Runs in the page's own script world and returns at once; done is called later from the main
// loop, and an empty done is allowed.
void GtkWebViewImpl::evaluate_script_for_text(std::string source,
                                              std::function<void(Result<std::string>)> done) {
  webkit_web_view_evaluate_javascript(view_, source.data(), static_cast<gssize>(source.size()),
                                      nullptr, nullptr, nullptr, on_evaluated,
                                      new Evaluation{std::move(done)});
}

}  // namespace mirel::platform::gtk
