// Leaks, on purpose, the JSON text of a JavaScriptCore value, as a bridge that forgot to free it
// would. Under AddressSanitizer, LeakSanitizer must report it despite the project's
// suppressions (lsan_suppressions_check.py).
#include <jsc/jsc.h>

namespace {

// Out of line, so that no register or live stack slot of main still points at the text.
[[gnu::noinline]] void forget_json(JSCValue* value) {
    char* volatile json = jsc_value_to_json(value, 0);
    json = nullptr;
}

}  // namespace

int main() {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, "({answer: [42, 'forty-two']})", -1);
    forget_json(value);
    g_object_unref(value);
    g_object_unref(context);
    return 0;
}
