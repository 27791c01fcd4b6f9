/*
 * Builds the about box's rich text from the build's version and homepage, and shows it as a
 * non-blocking message box; through showAboutTalvex at most one exists at a time.
 */
#include "ui/AboutTalvex.h"

#include "core/AppVersion.h"
#include "ui/StatusSymbols.h"
#include "ui/WindowKeys.h"

#include <QMessageBox>
#include <QPointer>

#ifndef TALVEX_HOMEPAGE
#error "TALVEX_HOMEPAGE comes from the build (the package's homepage)"
#endif

namespace talvex {

// The homepage is a string macro set by the build; the #error above stops compilation when it is
// not defined.
std::string projectHomepage() { return TALVEX_HOMEPAGE; }

std::string aboutTalvexText() {
    const std::string page = projectHomepage();
    return "<h3>Talvex " + AppVersion::shortVersion() + "</h3>"
           "<p>Push-to-talk dictation for the Linux desktop.</p>"
           "<p>Copyright \u00A9 2026 The Talvex developers. All rights reserved.<br>"
           "Third-party parts keep their own licences, listed in /usr/share/doc/talvex/copyright.</p>"
           "<p>Project page: <a href=\"" + page + "\">" + page + "</a></p>";
}

QMessageBox* showAboutTalvex() {
    // QPointer turns null when the box is deleted, and WA_DeleteOnClose deletes it on close, so
    // the next call builds a fresh one.
    static QPointer<QMessageBox> open;
    if (!open) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, "About Talvex", QString::fromStdString(aboutTalvexText()),
                                    QMessageBox::Close);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::RichText);
        box->setTextInteractionFlags(Qt::TextBrowserInteraction);
        box->setIconPixmap(applicationIcon().pixmap(64, 64));
        installWindowKeys(box);
        open = box;
    }
    // show() returns at once, and raise and activateWindow bring an already open box forward.
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

}  // namespace talvex
