// Two host processes saving the preferences at once: a reader beside them
// finds, from the first save on, always exactly one whole record of one of
// them, never a short file, a mix of both or no file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "update/update.h"

extern char** environ;

namespace {

const int kSaves = 300;  // by each writer

pid_t SpawnWriter(int id) {
    std::string idText = std::to_string(id), countText = std::to_string(kSaves);
    char* argv[] = {const_cast<char*>(ORBI_PREFS_WRITER), const_cast<char*>(idText.c_str()),
                    const_cast<char*>(countText.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// The writer whose record the bytes are, or 0 when they are none of theirs.
int WriterOf(const uint8_t* b, size_t size) {
    if (size != kPrefsFileSize) return 0;
    PrefsType p;
    PrefsFromBytes(b, &p);
    const int id = p.didShowNote[0];
    if (p.version != kPrefsVersion || (id != 1 && id != 2)) return 0;
    for (uint8_t n : p.didShowNote)
        if (n != id) return 0;
    for (int32_t r : p.reserved)
        if (r != id) return 0;
    const double i = p.lastUpdateCheckTime - id * 1e6;
    return i >= 0 && i < kSaves && i == (int)i ? id : 0;
}

TEST(PrefsTwoProcesses, TheFileIsAlwaysOneWholeRecord) {
    char tmpl[] = "/tmp/orbi-prefs-two-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string home = tmpl, folder = home + "/Orbisphericon",
                      path = folder + "/Orbisphericon Preferences-Intel";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    pid_t writers[2] = {SpawnWriter(1), SpawnWriter(2)};
    ASSERT_GT(writers[0], 0);
    ASSERT_GT(writers[1], 0);

    int running = 2, reads = 0, bad = 0, missing = 0, seen[3] = {0, 0, 0};
    bool exists = false;
    std::vector<uint8_t> bytes(4096);
    int status[2] = {-1, -1};
    while (running > 0) {
        for (int w = 0; w < 2; w++)
            if (writers[w] > 0 && waitpid(writers[w], &status[w], WNOHANG) == writers[w]) {
                writers[w] = -1;
                running--;
            }
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) {
            missing += exists;  // once there, it is never gone
            continue;
        }
        exists = true;
        size_t n = fread(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        reads++;
        int id = WriterOf(bytes.data(), n);
        seen[id]++;
        bad += id == 0;
    }
    EXPECT_TRUE(WIFEXITED(status[0]) && WEXITSTATUS(status[0]) == 0);
    EXPECT_TRUE(WIFEXITED(status[1]) && WEXITSTATUS(status[1]) == 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << reads << " reads";
    EXPECT_EQ(missing, 0) << reads << " reads";
    printf("%d reads: %d of writer 1, %d of writer 2\n", reads, seen[1], seen[2]);

    // The loader agrees: the last save of one of them.
    GetGamePrefsFolderFSRef();
    LoadPrefs();
    uint8_t loaded[kPrefsFileSize];
    PrefsToBytes(&gGamePrefs, loaded);
    const int last = WriterOf(loaded, sizeof loaded);
    EXPECT_NE(last, 0);
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, last * 1e6 + kSaves - 1);

    // And no temporary file of either is left beside it.
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"Orbisphericon Preferences-Intel"});

    std::string rm = "rm -rf '" + home + "'";
    (void)!system(rm.c_str());
}

}  // namespace
