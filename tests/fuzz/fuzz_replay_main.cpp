// Replays fuzz inputs without libFuzzer: every file named on the command line,
// or every file inside a directory named there, goes through the fuzz entry.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared here and defined by whichever fuzz entry file is linked with this runner.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Every path is checked before any input runs. An argument that is neither a directory nor a
// regular file exits with status 2. Directories are read one level deep, and non-regular entries
// are skipped.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& entry : fs::directory_iterator(p)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(p)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "No such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "No inputs to replay. Name corpus files or directories.\n");
        return 2;
    }
    // Each file is read whole in binary. The entry's return value is ignored, because a failing
    // input aborts inside the entry.
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("Replayed %zu inputs\n", files.size());
    return 0;
}
