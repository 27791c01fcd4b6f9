// A second writer of the history for the tests: appends COUNT dictations named
// "TAG-0", "TAG-1", … to the history in FOLDER, as another Talvex process would.
#include "config/DictationHistoryStore.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT TAG\n", argv[0]);
        return 2;
    }
    try {
        talvex::DictationHistoryStore store(argv[1]);
        const int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i)
            store.append(std::string(argv[3]) + "-" + std::to_string(i), "helper", std::nullopt, std::nullopt,
                         std::nullopt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
