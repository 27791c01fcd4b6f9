#include "backends/engines/EngineRegistry.h"

#include "text/TranscriptPostProcessor.h"

#include <algorithm>

namespace talvex {

// The built-in engines, one factory each, in the order of the tray's submenu
// and the Settings list. A new engine adds its factory here.
std::unique_ptr<TranscriptionEngine> makeGeminiEngine();
std::unique_ptr<TranscriptionEngine> makeOpenAIWhisperEngine();
std::unique_ptr<TranscriptionEngine> makePocketSphinxEngine();
std::unique_ptr<TranscriptionEngine> makeParakeetEngine();
std::unique_ptr<TranscriptionEngine> makeParakeetGeminiEngine();
std::unique_ptr<TranscriptionEngine> makeWhisperCppEngine();

namespace {

using EngineFactory = std::unique_ptr<TranscriptionEngine> (*)();
constexpr EngineFactory kBuiltInEngines[] = {
    makeGeminiEngine,   makeOpenAIWhisperEngine,  makePocketSphinxEngine,
    makeParakeetEngine, makeParakeetGeminiEngine, makeWhisperCppEngine,
};

}  // namespace

EngineRegistry& EngineRegistry::shared() {
    // A function-local static, so the first call builds the registry exactly once even when
    // several threads call at the same time. The table's order becomes the list order.
    static EngineRegistry* registry = [] {
        auto* r = new EngineRegistry;  // never destroyed: worker threads may read it at exit
        for (EngineFactory make : kBuiltInEngines) r->add(make());
        return r;
    }();
    return *registry;
}

void EngineRegistry::add(EnginePtr engine) {
    std::lock_guard guard(lock_);
    // Engines are matched by value(), not by pointer, so replacing an engine keeps its place in
    // the list.
    const auto same = std::find_if(engines_.begin(), engines_.end(),
                                   [&](const EnginePtr& e) { return e->value() == engine->value(); });
    if (same != engines_.end())
        *same = std::move(engine);
    else
        engines_.push_back(std::move(engine));
}

void EngineRegistry::remove(TranscriptionBackend value) {
    std::lock_guard guard(lock_);
    // Removing a value that is not registered leaves the list unchanged.
    std::erase_if(engines_, [&](const EnginePtr& e) { return e->value() == value; });
}

std::vector<EnginePtr> EngineRegistry::engines() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so callers can iterate and call into engines without holding the lock.
    return engines_;
}

EnginePtr EngineRegistry::engine(TranscriptionBackend value) const {
    std::lock_guard guard(lock_);
    for (const auto& e : engines_)
        if (e->value() == value) return e;
    // An unknown value falls back to the front engine, which is Gemini with the built-in table.
    // Only an empty registry returns nullptr.
    return engines_.empty() ? nullptr : engines_.front();
}

std::vector<EnginePtr> EngineRegistry::localFallbackChain() const {
    std::vector<EnginePtr> chain;
    // Goes through engines() so the lock is released before any engine method runs.
    for (const auto& e : engines())
        if (e->fallbackPosition()) chain.push_back(e);
    // The sort is stable, so engines with equal positions keep their registry order. Engines
    // without a position never enter the chain.
    std::stable_sort(chain.begin(), chain.end(),
                     [](const EnginePtr& a, const EnginePtr& b) { return *a->fallbackPosition() < *b->fallbackPosition(); });
    return chain;
}

EngineTranscript EngineRegistry::localFallback(const TranscriptionEngine& chosen, const StandInRequest& request) const {
    if (chosen.fallsBackLocally())
        for (const auto& engine : localFallbackChain())
            if (auto text = engine->standIn(request)) return std::move(*text);
    return {localFormat(request.rawTranscript), std::string(chosen.name())};
}

std::string EngineRegistry::currentLabel(const std::string& storedLabel) const {
    for (const auto& e : engines())
        for (std::string_view former : e->formerNames())
            if (storedLabel == former) return std::string(e->name());
    return storedLabel;
}

EnginePtr engineFor(TranscriptionBackend value) { return EngineRegistry::shared().engine(value); }

}  // namespace talvex
