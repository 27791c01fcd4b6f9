#pragma once
// The "Recent Dictations" window: the stored dictations and command results as
// cards, newest first, with a search field, per-card Copy and script
// conversion buttons, and the averages of the visible entries' latencies.
// The window keeps no file of its own: it shows the list it was last given.
//
// Threads: main thread for everything. The window is built on first need and
// only hidden when the user closes it, so it comes back with its search text.
#include "config/DictationHistoryStore.h"
#include "text/HistoryTextTransformer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace talvex {

class DictationHistoryWindow : public QObject {
public:
    DictationHistoryWindow();
    ~DictationHistoryWindow() override;
    DictationHistoryWindow(const DictationHistoryWindow&) = delete;
    DictationHistoryWindow& operator=(const DictationHistoryWindow&) = delete;

    // Sorts by creation time, newest first (entries of equal time keep their
    // order), keeps the list as `allEntries` and applies the filter.
    void setEntries(std::vector<DictationHistoryEntry> entries);
    [[nodiscard]] const std::vector<DictationHistoryEntry>& allEntries() const { return allEntries_; }
    // The entries that pass the search, in the order of allEntries().
    [[nodiscard]] const std::vector<DictationHistoryEntry>& visibleEntries() const { return visibleEntries_; }

    // A card's "To English" / "To Hindi": gets a copy of the entry; whoever
    // converts the text gives the window the updated list later.
    std::function<void(const DictationHistoryEntry&, HistoryTransformMode)> onTransformEntry;
    // "Clear": whoever owns the store clears it and gives the window the empty list.
    std::function<void()> onClearHistory;

    // Builds the window (560 × 420, hidden) unless it exists, showing the current list.
    void ensureWindow();
    // The title "Recent Activity (…)" and the averages line. Before the window
    // exists only the lists are kept.
    void updateTitle();
    // Filters allEntries by the search text, then updates the title and the cards.
    void applyFilterAndReload();
    // Replaces every card by cards for visibleEntries (or "No history yet.").
    void rebuildRows();
    // Builds the window if needed, centres it on the screen when it is not
    // showing, and shows, raises and activates it.
    void showAndActivate();
    // nullptr until ensureWindow().
    [[nodiscard]] QWidget* window() const { return window_.get(); }

    // Control actions. A card's buttons pass the card's index in visibleEntries;
    // an index out of range does nothing.
    void onSearchChanged();
    void clearHistory();
    void copyEntry(int tag);
    void transformEntryToEnglish(int tag);
    void transformEntryToHindi(int tag);

    // "models/gemini-x" → "gemini-x"; an engine's former name → its name
    // ("Apple Speech" → "PocketSphinx"); absent, empty or nothing left → absent.
    static std::optional<std::string> prettifyModelName(const std::optional<std::string>& model);

    // The line above a card's text: time • app • model • total latency.
    static std::string cardHeader(const DictationHistoryEntry& entry);
    // "Average time to text: 1.2 s · Average recognition time: 0.8 s", one part, or empty.
    static std::string averagesText(const std::vector<DictationHistoryEntry>& entries);

private:
    QWidget* makeCard(const DictationHistoryEntry& entry, int index);
    void transformEntry(int tag, HistoryTransformMode mode);

    std::unique_ptr<QWidget> window_;
    QWidget* stackView_ = nullptr;  // the scroll area's document: the cards
    QVBoxLayout* stackLayout_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* statsLabel_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    // Cards taken out by a rebuild, deleted later: a rebuild can be asked for
    // from inside one of their buttons' click handlers.
    std::vector<QPointer<QWidget>> retiredCards_;

    std::vector<DictationHistoryEntry> allEntries_;
    std::vector<DictationHistoryEntry> visibleEntries_;
};

}  // namespace talvex
