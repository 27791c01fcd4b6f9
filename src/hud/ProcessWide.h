#pragma once
// The process-wide instance of a panel's controller (the status HUD, the caption
// bar). Its surface is a `Panel` window when a QApplication runs and nothing
// otherwise (a command-line run shows nothing), and it lives on the main thread
// whichever thread first asks for it. Never destroyed: callers on other threads
// may still reach it while the program ends.
#include <QApplication>
#include <QCoreApplication>

#include <memory>

namespace talvex::hud {

template <class Owner, class Panel>
Owner* newProcessWide() {
    using Surface = typename Owner::SurfaceFactory::result_type::element_type;
    auto* owner = new Owner([]() -> std::unique_ptr<Surface> {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        return std::make_unique<Panel>();
    });
    if (QCoreApplication* app = QCoreApplication::instance(); app && owner->thread() != app->thread()) {
        owner->moveToThread(app->thread());
    }
    return owner;
}

}  // namespace talvex::hud
