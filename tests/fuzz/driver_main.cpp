// A plain main for a fuzz target where libFuzzer is not at hand: it feeds the
// given files (or the files of given folders), then inputs made from them by
// random changes, for a bounded number of runs and seconds.
//   fuzz_driver_X [--runs N] [--seconds S] [--seed N] PATH...
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static std::vector<std::string> gSeeds;

static void AddFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return;
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    gSeeds.push_back(s);
}

static void AddPath(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) return AddFile(path);
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') AddPath(path + "/" + e->d_name);
        closedir(d);
    }
}

static void Run(const std::string& input) {
    // A copy of exactly the input's size, so overreads land outside it.
    uint8_t* copy = static_cast<uint8_t*>(malloc(input.size() ? input.size() : 1));
    memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    free(copy);
}

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    long runs = 10000;
    double seconds = 5.0;
    unsigned seed = 1;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) runs = atol(argv[++i]);
        else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atof(argv[++i]);
        else if (!strcmp(argv[i], "--seed") && i + 1 < argc) seed = (unsigned)atol(argv[++i]);
        else AddPath(argv[i]);
    }
    static const char* const kPieces[] = {"#$#$", "#BVER", "#NOTE", "#TEND", "#XXXX", " ", "\r", "\n",
                                          "1.3.0", "0199", "0200", "#", "$", "\x01\x00\x00\x00"};
    for (const std::string& s : gSeeds) Run(s);
    Run("");

    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
    double end = Now() + seconds;
    long done = 0;
    for (; done < runs && Now() < end; done++) {
        std::string s = gSeeds.empty() ? std::string() : gSeeds[pick(gSeeds.size())];
        int changes = 1 + (int)pick(8);
        for (int c = 0; c < changes; c++) {
            switch (pick(6)) {
                case 0:  // flip a byte
                    if (!s.empty()) s[pick(s.size())] = (char)rng();
                    break;
                case 1:  // insert a piece of the format
                    s.insert(pick(s.size() + 1), kPieces[pick(sizeof kPieces / sizeof *kPieces)]);
                    break;
                case 2:  // cut the end
                    s.resize(pick(s.size() + 1));
                    break;
                case 3:  // drop a stretch
                    if (!s.empty()) {
                        size_t at = pick(s.size());
                        s.erase(at, pick(s.size() - at + 1));
                    }
                    break;
                case 4:  // random bytes
                    for (size_t k = pick(64); k > 0; k--) s.insert(pick(s.size() + 1), 1, (char)rng());
                    break;
                default:  // splice another seed in
                    if (!gSeeds.empty()) {
                        const std::string& o = gSeeds[pick(gSeeds.size())];
                        size_t at = pick(o.size() + 1);
                        s.insert(pick(s.size() + 1), o.substr(at, pick(o.size() - at + 1)));
                    }
                    break;
            }
        }
        Run(s);
    }
    printf("%zu seeds and %ld changed inputs ran\n", gSeeds.size(), done);
    return 0;
}
