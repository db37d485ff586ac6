// Runs a fuzz target once on each file given, or on each file of each
// directory given, for builds without libFuzzer (the test build replays the
// seed corpus and the kept regression inputs this way).
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string read_all(const std::string &path)
{
    std::string content;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return content;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, got);
    fclose(f);
    return content;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            fprintf(stderr, "%s: not found\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(info.st_mode)) {
            files.push_back(argv[i]);
            continue;
        }
        DIR *dir = opendir(argv[i]);
        std::vector<std::string> inDir;
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            inDir.push_back(std::string(argv[i]) + "/" + name);
        }
        closedir(dir);
        std::sort(inDir.begin(), inDir.end());
        files.insert(files.end(), inDir.begin(), inDir.end());
    }
    if (files.empty()) {
        fprintf(stderr, "no inputs\n");
        return 2;
    }
    for (const std::string &file : files) {
        std::string content = read_all(file);
        fprintf(stderr, "replay %s (%zu bytes)\n", file.c_str(), content.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    }
    fprintf(stderr, "%zu inputs replayed\n", files.size());
    return 0;
}
