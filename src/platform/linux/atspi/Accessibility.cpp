#include "platform/Accessibility.h"

#include "platform/Workspace.h"

#include <atspi/atspi.h>

#include <chrono>
#include <cstring>
#include <unistd.h>

namespace talvex::platform::accessibility {
namespace {

// Owns one reference of a GObject.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}  // adopts
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) g_object_unref(p_);
    }
    static Ref retain(T* p) {
        if (p) g_object_ref(p);
        return Ref(p);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

using Accessible = Ref<AtspiAccessible>;

struct Error {
    GError* e = nullptr;
    ~Error() {
        if (e) g_error_free(e);
    }
    GError** out() {
        if (e) {
            g_error_free(e);
            e = nullptr;
        }
        return &e;
    }
    explicit operator bool() const { return e != nullptr; }
};

std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

bool ensureInit() {
    static int state = -1;
    if (state < 0) {
        const int rc = atspi_init();
        state = (rc == 0 || rc == 1) ? 1 : 0;
        // A hung application must not freeze Talvex for long.
        if (state) atspi_set_timeout(1000, 15000);
    }
    return state == 1;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(obj);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

std::optional<std::int32_t> processOf(AtspiAccessible* obj) {
    Error err;
    const guint pid = atspi_accessible_get_process_id(obj, err.out());
    if (err || pid == 0) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

// Last object that reported gaining focus, kept by the focus listener.
Accessible& trackedFocus() {
    static Accessible focus;
    return focus;
}

void onFocusChanged(AtspiEvent* event, void*) {
    if (!event) return;
    if (event->source) {
        if (event->detail1 == 1) {
            trackedFocus() = Accessible::retain(event->source);
        } else if (trackedFocus().get() == event->source) {
            trackedFocus() = Accessible();
        }
    }
    g_boxed_free(atspi_event_get_type(), event);  // the listener owns the event
}

// Depth-first search for the FOCUSED object below root, within a time budget.
Accessible findFocused(AtspiAccessible* root, std::chrono::steady_clock::time_point deadline, int& visited) {
    if (++visited > 5000 || std::chrono::steady_clock::now() > deadline) return Accessible();
    AtspiStateSet* set = atspi_accessible_get_state_set(root);
    if (set) {
        const bool focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
        const bool showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
        const bool manages = atspi_state_set_contains(set, ATSPI_STATE_MANAGES_DESCENDANTS);
        g_object_unref(set);
        if (focused) return Accessible::retain(root);
        // Hidden subtrees and large managed containers (tables, lists) cannot hold the text caret.
        if ((!showing && atspi_accessible_get_role(root, nullptr) != ATSPI_ROLE_APPLICATION) || manages)
            return Accessible();
    }
    Error err;
    const gint n = atspi_accessible_get_child_count(root, err.out());
    if (err) return Accessible();
    for (gint i = 0; i < n && i < 1000; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(root, i, err.out()));
        if (!child) continue;
        if (Accessible found = findFocused(child.get(), deadline, visited)) return found;
    }
    return Accessible();
}

// The application object of a process in the accessibility registry.
Accessible applicationOf(std::int32_t pid) {
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return Accessible();
    Error err;
    const gint n = atspi_accessible_get_child_count(desktop.get(), err.out());
    for (gint i = 0; i < n; ++i) {
        Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, err.out()));
        if (app && processOf(app.get()) == pid) return app;
    }
    return Accessible();
}

// The focused object of the active window's application.
Accessible focusedObject() {
    if (!ensureInit()) return Accessible();
    auto window = workspace::activeWindow();
    if (!window || !window->pid || *window->pid == static_cast<std::int32_t>(::getpid())) return Accessible();
    const std::int32_t pid = *window->pid;

    if (Accessible cached = trackedFocus()) {
        if (processOf(cached.get()) == pid && hasState(cached.get(), ATSPI_STATE_FOCUSED)) return cached;
    }
    Accessible app = applicationOf(pid);
    if (!app) return Accessible();
    // States are read fresh: cached ones lag behind without our listener running.
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    int visited = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // Active frames first: the caret is in the window the user works in.
    Error err;
    const gint n = atspi_accessible_get_child_count(app.get(), err.out());
    std::vector<Accessible> others;
    for (gint i = 0; i < n; ++i) {
        Accessible top(atspi_accessible_get_child_at_index(app.get(), i, err.out()));
        if (!top) continue;
        if (hasState(top.get(), ATSPI_STATE_ACTIVE)) {
            if (Accessible found = findFocused(top.get(), deadline, visited)) return found;
        } else {
            others.push_back(top);
        }
    }
    for (const auto& top : others)
        if (Accessible found = findFocused(top.get(), deadline, visited)) return found;
    return Accessible();
}

}  // namespace

std::optional<ActiveFrame> activeFrame() {
    if (!ensureInit()) return std::nullopt;
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    const auto self = static_cast<std::int32_t>(::getpid());
    Error err;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), err.out());
    for (gint i = 0; i < apps; ++i) {
        Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, err.out()));
        if (!app) continue;
        const auto pid = processOf(app.get());
        if (!pid || *pid == self) continue;
        // The registry may hold stale states for windows; read them fresh.
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        const gint tops = atspi_accessible_get_child_count(app.get(), err.out());
        for (gint j = 0; j < tops && j < 200; ++j) {
            Accessible top(atspi_accessible_get_child_at_index(app.get(), j, err.out()));
            if (!top || !hasState(top.get(), ATSPI_STATE_ACTIVE)) continue;
            ActiveFrame frame;
            frame.pid = *pid;
            frame.applicationName = takeString(atspi_accessible_get_name(app.get(), err.out()));
            frame.title = takeString(atspi_accessible_get_name(top.get(), err.out()));
            return frame;
        }
    }
    return std::nullopt;
}

namespace {

std::string toolkitOf(AtspiAccessible* obj) {
    // The toolkit is a property of the application object only.
    Error err;
    Accessible app(atspi_accessible_get_application(obj, err.out()));
    if (!app) return {};
    return takeString(atspi_accessible_get_toolkit_name(app.get(), err.out()));
}

bool isQtToolkit(const std::string& toolkit) {
    return toolkit == "Qt" || toolkit == "Qt5" || toolkit == "Qt6" || toolkit.rfind("Qt ", 0) == 0;
}

// Toolkits that pass edits on to another process (a web renderer) and apply
// them later: the result cannot be checked in time, and a paste after an
// unconfirmed write could type the text twice. They get the paste route.
bool appliesEditsLater(const std::string& toolkit) {
    std::string t = toolkit;
    for (auto& c : t) c = static_cast<char>(g_ascii_tolower(c));
    return t.find("chrom") != std::string::npos || t.find("gecko") != std::string::npos ||
           t.find("mozilla") != std::string::npos;
}

// Length of text in the units the toolkit counts: Qt counts UTF-16 units,
// ATK-based toolkits count code points for offsets.
gint offsetUnits(const std::string& utf8, bool qt) {
    const glong points = g_utf8_strlen(utf8.c_str(), static_cast<gssize>(utf8.size()));
    if (!qt) return static_cast<gint>(points);
    glong units = 0;
    gunichar2* u16 = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &units, nullptr);
    g_free(u16);
    return static_cast<gint>(units);
}

}  // namespace

WriteResult insertText(const std::string& text) {
    Accessible obj = focusedObject();
    if (!obj) return {};
    if (!hasState(obj.get(), ATSPI_STATE_EDITABLE)) return {};
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(obj.get());
    AtspiText* textIface = atspi_accessible_get_text_iface(obj.get());
    Ref<AtspiEditableText> editableRef(editable);
    Ref<AtspiText> textRef(textIface);
    if (!editable || !textIface) return {};

    const std::string toolkit = toolkitOf(obj.get());
    if (appliesEditsLater(toolkit)) return {};
    const bool qt = isQtToolkit(toolkit);
    Error err;
    gint before = atspi_text_get_character_count(textIface, err.out());
    if (err) return {};
    gint position = atspi_text_get_caret_offset(textIface, err.out());
    if (err || position < 0 || position > before) position = before;

    gint deleted = 0;
    if (atspi_text_get_n_selections(textIface, nullptr) > 0) {
        AtspiRange* range = atspi_text_get_selection(textIface, 0, err.out());
        if (range && !err && range->end_offset > range->start_offset) {
            const gint start = range->start_offset, end = range->end_offset;
            g_free(range);
            if (!atspi_editable_text_delete_text(editable, start, end, err.out()) || err)
                return {WriteStatus::rejected, err ? err.e->code : -1};
            deleted = end - start;
            position = start;
        } else if (range) {
            g_free(range);
        }
    }

    // Qt cuts the inserted string to `length` UTF-16 units; ATK-based toolkits read `length` bytes.
    const gint length = qt ? offsetUnits(text, true) : static_cast<gint>(text.size());
    const gboolean ok = atspi_editable_text_insert_text(editable, position, text.c_str(), length, err.out());
    if (!ok || err) return {WriteStatus::rejected, err ? err.e->code : -1};

    // A toolkit that reads `length` differently inserts too much or too little:
    // take such an edit back and let the caller paste instead.
    const gint units = offsetUnits(text, qt);
    // Most toolkits apply the edit before answering; give the others a moment.
    gint after = atspi_text_get_character_count(textIface, err.out());
    for (int i = 0; i < 20 && !err && after == before - deleted && units > 0; ++i) {
        g_usleep(5000);
        after = atspi_text_get_character_count(textIface, err.out());
    }
    if (!err && after != before - deleted + units) {
        const gint added = after - (before - deleted);
        if (added > 0) atspi_editable_text_delete_text(editable, position, position + added, err.out());
        return {WriteStatus::rejected, -1};
    }

    // Leave the caret after the new text, so that the next insertion follows it.
    const gint expectedCaret = position + units;
    const gint caret = atspi_text_get_caret_offset(textIface, err.out());
    if (!err && caret != expectedCaret) atspi_text_set_caret_offset(textIface, expectedCaret, err.out());
    return {WriteStatus::written, 0};
}

std::optional<std::string> selectedText() {
    Accessible obj = focusedObject();
    if (!obj) return std::nullopt;
    Ref<AtspiText> textIface(atspi_accessible_get_text_iface(obj.get()));
    if (!textIface) return std::nullopt;
    Error err;
    if (atspi_text_get_n_selections(textIface.get(), err.out()) <= 0 || err) return std::nullopt;
    AtspiRange* range = atspi_text_get_selection(textIface.get(), 0, err.out());
    if (!range || err) {
        g_free(range);
        return std::nullopt;
    }
    const gint start = range->start_offset, end = range->end_offset;
    g_free(range);
    if (end <= start) return std::nullopt;
    gchar* s = atspi_text_get_text(textIface.get(), start, end, err.out());
    if (err) {
        g_free(s);
        return std::nullopt;
    }
    return takeString(s);
}

std::optional<std::string> focusedText() {
    Accessible obj = focusedObject();
    if (!obj) return std::nullopt;
    Ref<AtspiText> textIface(atspi_accessible_get_text_iface(obj.get()));
    if (!textIface) return std::nullopt;
    Error err;
    gchar* s = atspi_text_get_text(textIface.get(), 0, -1, err.out());
    if (err) {
        g_free(s);
        return std::nullopt;
    }
    return takeString(s);
}

std::optional<FieldTraits> focusedFieldTraits() {
    Accessible obj = focusedObject();
    if (!obj) return std::nullopt;
    FieldTraits traits;
    Error err;
    traits.passwordRole = atspi_accessible_get_role(obj.get(), err.out()) == ATSPI_ROLE_PASSWORD_TEXT && !err;
    traits.roleName = takeString(atspi_accessible_get_role_name(obj.get(), err.out()));
    traits.localizedRoleName = takeString(atspi_accessible_get_localized_role_name(obj.get(), err.out()));
    if (GHashTable* attrs = atspi_accessible_get_attributes(obj.get(), err.out())) {
        GHashTableIter it;
        gpointer key = nullptr, value = nullptr;
        g_hash_table_iter_init(&it, attrs);
        while (g_hash_table_iter_next(&it, &key, &value))
            traits.attributes.emplace_back(key ? static_cast<const char*>(key) : "",
                                           value ? static_cast<const char*>(value) : "");
        g_hash_table_unref(attrs);
    }
    return traits;
}

void startFocusTracking() {
    static bool started = false;
    if (started || !ensureInit()) return;
    started = true;
    AtspiEventListener* listener = atspi_event_listener_new(onFocusChanged, nullptr, nullptr);
    Error err;
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", err.out())) g_object_unref(listener);
    // On success the listener lives as long as the process.
}

}  // namespace talvex::platform::accessibility
