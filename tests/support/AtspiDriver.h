#pragma once
// Finds a running program's widgets in the desktop's accessibility tree (by
// role and name, as a screen reader sees them) and clicks them with the real
// pointer (xdotool through the X server). Main thread of the test.
#include "EventLoop.h"
#include "RunProcess.h"

#include <atspi/atspi.h>

#include <QElapsedTimer>
#include <QRect>
#include <QString>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvex::testing {

class AtspiDriver {
public:
    struct Node {
        std::string role;  // "push button", "label", "radio button", …
        std::string name;
        QRect extents;     // on the screen
        bool showing = false;
        bool checked = false;
        bool enabled = false;
    };

    explicit AtspiDriver(qint64 pid) : pid_(static_cast<int>(pid)) { atspi_init(); }

    // Every object of the program's window titled `window` (all windows when
    // empty) that is on screen, in tree order.
    std::vector<Node> nodes(const std::string& window = {}) {
        std::vector<Node> out;
        AtspiAccessible* app = application();
        if (!app) return out;
        atspi_accessible_clear_cache(app);
        const int windows = atspi_accessible_get_child_count(app, nullptr);
        for (int i = 0; i < windows; ++i) {
            AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, nullptr);
            if (!w) continue;
            if (window.empty() || text(atspi_accessible_get_name(w, nullptr)) == window) walk(w, out, 0);
            g_object_unref(w);
        }
        g_object_unref(app);
        return out;
    }

    // The first showing object with this role and name.
    std::optional<Node> find(const std::string& role, const std::string& name, const std::string& window = {}) {
        for (const Node& n : nodes(window))
            if (n.showing && n.role == role && n.name == name) return n;
        return std::nullopt;
    }

    // Waits for it to show up.
    std::optional<Node> waitFor(const std::string& role, const std::string& name, int timeoutMs = 10000,
                                const std::string& window = {}) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (auto found = find(role, name, window)) return found;
            if (timer.elapsed() > timeoutMs) return std::nullopt;
            processEventsFor(100);
        }
    }

    // Moves the pointer to the middle of the object and clicks the left button.
    static bool clickAt(const QRect& r) {
        const QPoint c = r.center();
        return runProcess("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(c.x()), std::to_string(c.y())})
                       .exitStatus == 0 &&
               runProcess("/usr/bin/xdotool", {"click", "1"}).exitStatus == 0;
    }
    // Turns the wheel over a point (positive: down).
    static bool scrollAt(const QRect& r, int steps) {
        const QPoint c = r.center();
        if (runProcess("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(c.x()), std::to_string(c.y())})
                .exitStatus != 0)
            return false;
        for (int i = 0; i < std::abs(steps); ++i)
            if (runProcess("/usr/bin/xdotool", {"click", steps > 0 ? "5" : "4"}).exitStatus != 0) return false;
        return true;
    }
    bool click(const std::string& role, const std::string& name, int timeoutMs = 10000,
               const std::string& window = {}) {
        const auto node = waitFor(role, name, timeoutMs, window);
        lastError_ = node ? "" : "no showing " + role + " named \"" + name + "\"";
        return node && clickAt(node->extents);
    }
    [[nodiscard]] const std::string& lastError() const { return lastError_; }

private:
    static std::string text(gchar* s) {
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }

    AtspiAccessible* application() {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        atspi_accessible_clear_cache(desktop);
        AtspiAccessible* found = nullptr;
        const int n = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < n && !found; ++i) {
            AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!a) continue;
            if (static_cast<int>(atspi_accessible_get_process_id(a, nullptr)) == pid_)
                found = a;
            else
                g_object_unref(a);
        }
        g_object_unref(desktop);
        return found;
    }

    void walk(AtspiAccessible* a, std::vector<Node>& out, int depth) {
        if (depth > 40) return;
        Node n;
        n.role = text(atspi_accessible_get_role_name(a, nullptr));
        n.name = text(atspi_accessible_get_name(a, nullptr));
        if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
            n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            n.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
            n.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
            g_object_unref(states);
        }
        if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
            if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                n.extents = QRect(r->x, r->y, r->width, r->height);
                g_free(r);
            }
            g_object_unref(c);
        }
        if (!n.showing && depth > 0) return;  // hidden subtrees are skipped
        out.push_back(n);
        const int count = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
            if (!child) continue;
            walk(child, out, depth + 1);
            g_object_unref(child);
        }
    }

    int pid_;
    std::string lastError_;
};

}  // namespace talvex::testing
