/*
 * Builds a scrolling list of transcription-engine rows under three headings, and refresh()
 * rebuilds the whole list from the registry and a snapshot of the configuration. It rebuilds on a
 * change of backend or Whisper model path, on a choice, and at the start and end of a download.
 * Each row's right side depends on whether the engine or model is chosen and ready: an "In use"
 * mark, a Use button, Download or Try Again, or a note of what it needs. Download state lives in
 * downloads_, keyed by model id, so it outlives the row widgets. The pool thread reports through
 * runOnMain, and the shared alive_ flag, cleared in the destructor, turns every late callback into
 * a no-op.
 */
#include "ui/EngineChoiceList.h"

#include "backends/net/FileDownload.h"
#include "config/KeychainStore.h"
#include "core/GlobalPool.h"
#include "core/Threading.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

namespace talvex {

namespace {

// A binary megabyte, 1,048,576 bytes, used for sizes and for transfer rates.
constexpr double kMB = 1024.0 * 1024.0;

// Formats with printf's "%.*f", so the value is rounded to the given decimals: fixed(2.36, 1)
// gives "2.4".
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// One decimal under 10 MB, none from 10 up: 5,242,880 bytes gives "5.0 MB", and 150,000,000 bytes
// (143.05 MB) gives "143 MB".
std::string megabytes(double bytes) {
    const double mb = bytes / kMB;
    return fixed(mb, mb < 10 ? 1 : 0) + " MB";
}

// Negative input counts as 0 and the value is rounded to whole seconds: 42.4 gives "42 s", and 125
// gives "2 min 5 s".
std::string duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    if (s < 60) return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Every character that is not a letter or digit becomes '_'. The result can then serve as the
// "#id" selector in the row's stylesheet and as the name findChild looks for: "a.b-c" gives
// "engineRow_a_b_c".
QString rowObjectName(const std::string& id) {
    std::string name = "engineRow_" + id;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return QString::fromStdString(name);
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(26);
    return b;
}

}  // namespace

// The figure is measured for 4 cores and scaled inversely: 2.0 s on 8 cores gives "about 1.0 s …".
// With cores == 0, or an engine that does not scale, the figure is used as given, and from 10 s up
// it has no decimals.
std::string estimatedSpeedText(double secondsPer10s, bool scalesWithCores, unsigned cores) {
    double seconds = secondsPer10s;
    if (scalesWithCores && cores > 0) seconds = secondsPer10s * 4.0 / static_cast<double>(cores);
    return "about " + fixed(seconds, seconds < 10 ? 1 : 0) + " s after 10 s of speech (estimated)";
}

// The "of" part needs a known total. The rate needs at least 0.2 s elapsed and some bytes, and the
// time left also needs total > received. Example: 10,485,760 of 31,457,280 bytes after 2 s gives
// "10 MB of 30 MB · 5.0 MB/s · about 4 s left".
std::string downloadProgressText(std::uint64_t received, std::uint64_t total, double seconds) {
    std::string text = megabytes(static_cast<double>(received));
    if (total > 0) text += " of " + megabytes(static_cast<double>(total));
    if (seconds > 0.2 && received > 0) {
        const double rate = static_cast<double>(received) / seconds;
        text += " \u00B7 " + fixed(rate / kMB, 1) + " MB/s";
        if (total > received) text += " \u00B7 about " + duration(static_cast<double>(total - received) / rate) + " left";
    }
    return text;
}

// The scroll area's body holds one vertical layout, rows_, which refresh() empties and refills.
// The right margin of 6 keeps the cards clear of the vertical scroll bar.
EngineChoiceList::EngineChoiceList(ConfigurationOwner& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setObjectName("engineChoiceList");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_ = new QWidget(scroll);
    rows_ = new QVBoxLayout(body_);
    rows_->setContentsMargins(0, 0, 6, 0);
    rows_->setSpacing(6);
    scroll->setWidget(body_);
    // The page behind shows through (the wizard paints its own background).
    scroll->viewport()->setAutoFillBackground(false);
    body_->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // The default counts a key as present only when the lookup returns a non-empty string; the
    // owner of the list may replace this function.
    geminiKeyPresent = [](const FlowConfig& config) {
        const auto key = lookupGeminiAPIKey(config);
        return key && !key->empty();
    };
    // The observer and every queued callback hold only this weak copy. The destructor sets the
    // flag to false first, so a callback that locks it after that returns without touching the
    // widget.
    std::weak_ptr<bool> alive = alive_;
    // Only a change of backend or model path rebuilds the list. The rebuild is posted with
    // runOnMain, and the flag is checked again when it runs, because the list may be destroyed
    // between the post and the run.
    observer_ = owner_.observe([this, alive](const FlowConfig& before, const FlowConfig& after) {
        auto guard = alive.lock();
        if (!guard || !*guard) return;
        if (before.transcriptionBackend != after.transcriptionBackend ||
            before.offlineWhisperModelPath != after.offlineWhisperModelPath)
            runOnMain([this, alive] {
                if (auto g = alive.lock(); g && *g) refresh();
            });
    });
    refresh();
}

// The order matters: the flag is cleared before observation stops, so queued callbacks do nothing.
// Every download's cancel flag is then set, and the pool task polls that flag through the callback
// it gives downloadOfferedModel.
EngineChoiceList::~EngineChoiceList() {
    *alive_ = false;
    owner_.stopObserving(observer_);
    for (auto& [id, download] : downloads_) download.cancel->store(true);
}

void EngineChoiceList::refresh() {
    // Rebuilt rows keep the place the user scrolled to.
    const int scrolled = scroll_->verticalScrollBar()->value();
    // Widgets are hidden, detached and deleted with deleteLater rather than at once. A row's Use
    // button can lead here through choose(), and the deferred deletion keeps that button alive
    // until its click handler returns.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const FlowConfig config = owner_.current();
    const std::vector<EnginePtr> engines = EngineRegistry::shared().engines();
    struct Group {
        EngineGroup group;
        const char* heading;
    };
    // This array sets the order of the sections; within a section, engines keep the registry's
    // order.
    const Group groups[] = {
        {EngineGroup::cloud, "In the cloud"},
        {EngineGroup::onDevice, "On this computer \u2014 accurate"},
        {EngineGroup::basic, "Basic \u2014 already installed"},
    };
    for (const Group& g : groups) {
        auto* heading = new QLabel(g.heading, body_);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        rows_->addWidget(heading);
        for (const EnginePtr& engine : engines) {
            if (engine->profile().group != g.group) continue;
            const std::vector<OfferedModel> models = engine->offeredModels();
            // An engine that offers no downloadable models gets a single row of its own; otherwise
            // each model gets a row and the engine gets none.
            if (models.empty()) {
                addRow(engine, nullptr, config);
                continue;
            }
            // Recommended first.
            for (int pass = 0; pass < 2; ++pass)
                for (const OfferedModel& m : models)
                    if (m.recommended == (pass == 0)) addRow(engine, &m, config);
        }
    }
    rows_->addStretch(1);
    // The scroll position is restored after a zero timeout, once the event loop has laid out the
    // new rows and the scroll range is known. The QPointer and the scroll area as context drop the
    // call if the area is gone. reveal is copied because revealId_ is cleared straight after.
    QPointer<QScrollArea> scroll = scroll_;
    QTimer::singleShot(0, scroll_, [this, scroll, scrolled, reveal = revealId_] {
        if (!scroll) return;
        scroll->verticalScrollBar()->setValue(scrolled);
        if (reveal.empty()) return;
        if (auto* row = body_->findChild<QWidget*>(rowObjectName(reveal))) scroll->ensureWidgetVisible(row, 0, 8);
    });
    // Only the refresh right after startDownload or a finished download scrolls a row into view.
    revealId_.clear();
}

void EngineChoiceList::addRow(const EnginePtr& engine, const OfferedModel* model,
                              const FlowConfig& config) {
    const EngineProfile profile = engine->profile();
    // hardware_concurrency() may report 0; the clamp to 1 makes a one-core estimate of 2.0 s read
    // 8.0 s.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string title = model ? std::string(engine->name()) + " " + model->title : std::string(engine->name());
    const bool chosen = engine->isChosen(config, model);
    const bool recommended = model ? model->recommended : profile.recommended;

    auto* row = new QWidget(body_);
    // Model rows are named by model id and engine-only rows by the engine's raw value; refresh()
    // finds a row to reveal through revealId_, which holds a model id.
    row->setObjectName(rowObjectName(model ? model->id : std::string(rawValue(engine->value()))));
    row->setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(10, 6, 10, 6);
    v->setSpacing(2);

    auto* top = new QHBoxLayout;
    auto* name = new QLabel(q(title) + (recommended ? "  \u2605 Recommended" : ""), row);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setWordWrap(true);
    top->addWidget(name, 1);

    // The state on the right: chosen, a way to choose it, or what it needs first.
    const bool ready = model ? offeredModelPresent(*model) : engine->needsPresent(config);
    // operator[] creates an empty record on first lookup, so a model never downloaded reads as not
    // running and without failure. Engine-only rows share the "" entry.
    auto& download = model ? downloads_[model->id] : downloads_[""];
    // The first match wins. A chosen but not-ready entry falls to the later cases, and a model
    // being downloaded gets no button here because its Cancel sits on the progress line below.
    if (chosen && ready) {
        auto* mark = new QLabel("\u2713 In use", row);
        mark->setStyleSheet("QLabel { color: #1a9950; font-weight: 600; }");
        top->addWidget(mark);
    } else if (ready) {
        auto* use = smallButton("Use", row);
        use->setAccessibleName(q("Use " + title));
        // The model is copied into the closure because `model` points into a vector local to
        // refresh(), which is gone by the time of the click.
        QObject::connect(use, &QPushButton::clicked, this, [this, engine, m = model ? std::optional(*model) : std::nullopt] {
            choose(engine, m ? &*m : nullptr);
        });
        top->addWidget(use);
    } else if (model && !download.running) {
        auto* get = smallButton(download.failure.empty() ? "Download" : "Try Again", row);
        get->setAccessibleName(download.failure.empty() ? q("Download " + title) : QString("Try Again"));
        QObject::connect(get, &QPushButton::clicked, this, [this, engine, m = *model] { startDownload(engine, m); });
        top->addWidget(get);
    } else if (!model) {
        auto* needs = new QLabel(engine->needs().apiKey ? "needs a key" : "needs set-up", row);
        needs->setStyleSheet("QLabel { color: #8a6d00; }");
        top->addWidget(needs);
    }
    v->addLayout(top);

    std::string size = profile.size;
    // For a model, the size comes from its byte count and language coverage: 148,000,000 bytes,
    // multilingual, gives "141 MB, multilingual".
    if (model) size = megabytes(static_cast<double>(model->bytes)) + (model->multilingual ? ", multilingual" : ", English only");
    const double speed = model ? model->secondsPer10s : profile.secondsPer10s;
    std::string facts = (model ? std::string() : profile.summary + "\n") + size + " \u00B7 " +
                        estimatedSpeedText(speed, profile.scalesWithCores, cores) + "\nLeaves this computer: " +
                        profile.leaves;
    auto* detail = new QLabel(q(facts), row);
    detail->setWordWrap(true);
    QFont small = detail->font();
    small.setPixelSize(11);
    detail->setFont(small);
    v->addWidget(detail);

    // The bar and label are stored in the download record as QPointers, so progress reports reach
    // the current row and go null once a rebuild deletes it. The range 0–1000 gives steps of a
    // tenth of a percent.
    if (model && download.running) {
        auto* line = new QHBoxLayout;
        auto* bar = new QProgressBar(row);
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(8);
        bar->setAccessibleName(q("Download progress of " + title));
        auto* text = new QLabel(row);
        text->setFont(small);
        auto* cancel = smallButton("Cancel", row);
        cancel->setAccessibleName(q("Cancel download of " + title));
        QObject::connect(cancel, &QPushButton::clicked, this, [this, id = model->id] { cancelDownload(id); });
        auto* col = new QVBoxLayout;
        col->addWidget(bar);
        col->addWidget(text);
        line->addLayout(col, 1);
        line->addWidget(cancel);
        v->addLayout(line);
        download.bar = bar;
        download.text = text;
        // Filled at once from the stored counts, so a row rebuilt in the middle of a download does
        // not start at zero.
        showProgress(model->id);
    } else if (model && !download.failure.empty()) {
        auto* failure = new QLabel(q("Download failed: " + download.failure), row);
        failure->setWordWrap(true);
        failure->setObjectName("downloadFailure");
        failure->setStyleSheet("QLabel { color: #c62828; }");
        failure->setFont(small);
        v->addWidget(failure);
    }
    // The selector names the row's own id, so the border applies to the row and not to its labels;
    // a chosen row gets a 2 px highlight border instead of 1 px.
    row->setStyleSheet(QString("#%1 { border: %2px solid %3; border-radius: 10px; background: palette(base); }")
                           .arg(row->objectName(), chosen ? "2" : "1", chosen ? "palette(highlight)" : "palette(mid)"));
    rows_->addWidget(row);
}

// The key check reads the configuration before the change. A failed save is only logged; the list
// is still rebuilt to show what is in force, and onChosen runs only after a save.
void EngineChoiceList::choose(const EnginePtr& engine, const OfferedModel* model) {
    const bool keyPresent = geminiKeyPresent && geminiKeyPresent(owner_.current());
    const auto outcome = owner_.change([&](FlowConfig& c) { engine->choose(c, model, keyPresent); });
    if (!outcome.saved) std::cout << "[Engines] The choice was not saved: " << outcome.error << std::endl;
    refresh();
    if (outcome.saved && onChosen) onChosen(engine->value());
}

// A second start of a running download is ignored. Resetting the record gives a fresh cancel flag,
// start time and counts and clears any earlier failure. The worker keeps its own copy of the
// flag's shared pointer, so later resets of the record do not affect it.
void EngineChoiceList::startDownload(const EnginePtr& engine, const OfferedModel& model) {
    Download& d = downloads_[model.id];
    if (d.running) return;
    d = Download{};
    d.running = true;
    d.total = model.bytes;
    auto cancel = d.cancel;
    std::weak_ptr<bool> alive = alive_;
    revealId_ = model.id;
    refresh();
    globalAsync([this, alive, cancel, engine, model] {
        std::string failure;
        bool cancelled = false;
        const auto started = std::chrono::steady_clock::now();
        // Back-dated by a second so the first progress report passes the 150 ms throttle.
        auto lastReport = started - std::chrono::seconds(1);
        try {
            downloadOfferedModel(
                model,
                [&](std::uint64_t received, std::uint64_t total) {
                    const auto now = std::chrono::steady_clock::now();
                    // At most one main-thread update per 150 ms; the report with received == total
                    // always passes, so the bar ends full.
                    if (now - lastReport < std::chrono::milliseconds(150) && received != total) return;
                    lastReport = now;
                    // The closure captures the model id rather than a reference into downloads_
                    // and looks the record up again on the main thread.
                    runOnMain([this, alive, id = model.id, received, total] {
                        auto g = alive.lock();
                        if (!g || !*g) return;
                        Download& d = downloads_[id];
                        d.received = received;
                        if (total > 0) d.total = total;
                        showProgress(id);
                    });
                },
                [cancel] { return cancel->load(); });
        } catch (const DownloadCancelled&) {
            // A cancellation without the user's flag set is reported as a failure; with the flag
            // set it shows no message and is not logged.
            cancelled = cancel->load();
            if (!cancelled) failure = "the transfer was stopped.";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Elapsed time for the log line; the 1 ms floor keeps the rate finite when the transfer
        // ends almost at once.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (failure.empty() && !cancelled) {
            std::cout << "[Models] Downloaded " << model.target.filename().string() << ": "
                      << fixed(static_cast<double>(model.bytes) / kMB, 1) << " MB in " << fixed(seconds, 2) << " s ("
                      << fixed(static_cast<double>(model.bytes) / kMB / std::max(seconds, 1e-3), 1) << " MB/s)"
                      << std::endl;
        } else if (!cancelled) {
            std::cout << "[Models] Download of " << model.target.filename().string() << " failed: " << failure
                      << std::endl;
        }
        // Back on the main thread, the record stops running and keeps the failure text unless the
        // user cancelled. A successful download chooses the model, which saves and rebuilds;
        // otherwise the rebuild shows Download or Try Again with the reason.
        runOnMain([this, alive, engine, model, failure, cancelled] {
            auto g = alive.lock();
            if (!g || !*g) return;
            Download& d = downloads_[model.id];
            d.running = false;
            d.failure = cancelled ? std::string() : failure;
            revealId_ = model.id;
            if (failure.empty() && !cancelled) {
                choose(engine, &model);  // downloaded to be used
            } else {
                refresh();
            }
        });
    });
}

// Only sets the flag: the worker stops at its next poll, and the row changes when the completion
// above arrives.
void EngineChoiceList::cancelDownload(const std::string& id) {
    auto it = downloads_.find(id);
    if (it == downloads_.end() || !it->second.running) return;
    it->second.cancel->store(true);
    if (it->second.text) it->second.text->setText("Cancelling\u2026");
}

// The bar is in thousandths of the total: 30 of 120 MB sets 250. Elapsed time runs from the
// record's reset in startDownload, so the rate covers the whole transfer.
void EngineChoiceList::showProgress(const std::string& id) {
    Download& d = downloads_[id];
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d.started).count();
    if (d.bar && d.total > 0) d.bar->setValue(static_cast<int>(1000.0 * static_cast<double>(d.received) / static_cast<double>(d.total)));
    if (d.text) {
        d.text->setText(q(downloadProgressText(d.received, d.total, seconds)));
        d.text->setAccessibleName(d.text->text());
    }
}

}  // namespace talvex
