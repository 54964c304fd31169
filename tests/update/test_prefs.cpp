// The preferences record: its folder, its 248 bytes on disk, and saves that
// fail without losing the stored record.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "update_test_support.h"

namespace {

class PrefsTest : public UpdateTest {};

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(PrefsTest, MakesTheFolderAndWritesAFreshRecord) {
    std::string out = Stdout([] { GetGamePrefsFolderFSRef(); });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(gPrefsFolderFSRef.path, folder.c_str());
    EXPECT_STREQ(CreatePathToPreferencesFile(), prefsFile.c_str());

    LoadPrefs();  // no file: the defaults
    EXPECT_EQ(gGamePrefs.version, 1);
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 0.0);
    EXPECT_FALSE(Exists(prefsFile));

    SavePrefs();
    std::string expected(248, '\0');
    expected[0] = 1;
    EXPECT_EQ(ReadFile(prefsFile), expected);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Orbisphericon Preferences-Intel"});
}

TEST_F(PrefsTest, TheFolderThatExistsAlreadyIsUsedQuietly) {
    mkdir(folder.c_str(), 0755);
    WriteFile(prefsFile, RecordBytes(1, 12345.5, {3}));
    std::string out = Stdout([this] { FindFolderAndLoad(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 12345.5);
    EXPECT_EQ(gGamePrefs.didShowNote[3], 0xFF);
}

// Fields at their offsets, the double at 4, whatever the struct's layout;
// the reserved words come back unchanged at the next save.
TEST_F(PrefsTest, FieldsAreReadAndWrittenLittleEndianAtTheirOffsets) {
    mkdir(folder.c_str(), 0755);
    std::string stored = RecordBytes(1, 2.5e8 + 0.25, {0, 17, 199}, {1, -2, 0x12345678, 0, 0, 0, 0, 0, 0x7FFFFFFF});
    WriteFile(prefsFile, stored);
    FindFolderAndLoad();
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 2.5e8 + 0.25);
    EXPECT_EQ(gGamePrefs.didShowNote[0], 0xFF);
    EXPECT_EQ(gGamePrefs.didShowNote[17], 0xFF);
    EXPECT_EQ(gGamePrefs.didShowNote[199], 0xFF);
    EXPECT_EQ(gGamePrefs.didShowNote[18], 0);
    EXPECT_EQ(gGamePrefs.reserved[1], -2);
    EXPECT_EQ(gGamePrefs.reserved[2], 0x12345678);
    EXPECT_EQ(gGamePrefs.reserved[8], 0x7FFFFFFF);
    SavePrefs();
    EXPECT_EQ(ReadFile(prefsFile), stored);
}

TEST_F(PrefsTest, InvalidFilesGiveTheDefaults) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"247 bytes", RecordBytes(1, 5000.0, {1}).substr(0, 247)},
        {"empty", ""},
        {"version 2", RecordBytes(2, 5000.0, {1})},
        {"version 1 big-endian", std::string("\0\0\0\1", 4) + RecordBytes(1, 5000.0, {1}).substr(4)},
        {"version 0", RecordBytes(0, 5000.0, {1})},
    };
    mkdir(folder.c_str(), 0755);
    for (const Case& c : cases) {
        WriteFile(prefsFile, c.bytes);
        gGamePrefs.lastUpdateCheckTime = 77.0;  // what an earlier run left
        FindFolderAndLoad();
        EXPECT_EQ(gGamePrefs.version, 1) << c.what;
        EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 0.0) << c.what;
        EXPECT_EQ(gGamePrefs.didShowNote[1], 0) << c.what;
        EXPECT_EQ(ReadFile(prefsFile), c.bytes) << c.what << ": loading does not rewrite";
    }
}

TEST_F(PrefsTest, ALongerFileIsReadForItsFirst248BytesAndSavedBackAs248) {
    mkdir(folder.c_str(), 0755);
    std::string record = RecordBytes(1, 4242.0, {9}, {0, 0, 0, 0, 0, 0, 0, 0, 99});
    WriteFile(prefsFile, record + std::string(52, 'x'));
    FindFolderAndLoad();
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 4242.0);
    SavePrefs();
    EXPECT_EQ(ReadFile(prefsFile), record);
}

// The folder's name taken by a plain file: the creation reports that the name
// exists, which counts as success, and every save below it fails, said once
// a run.
TEST_F(PrefsTest, APlainFileWhereTheFolderShouldBe) {
    WriteFile(folder, "not a folder");
    const std::string line = "SavePrefs: the preview will check for updates again next time, because the "
                             "preferences folder " + folder + " cannot be written (Not a directory)\n";
    for (int run = 0; run < 2; run++) {
        std::string out = Stdout([this] {
            FindFolderAndLoad();
            gGamePrefs.lastUpdateCheckTime = 1.0;
            SavePrefs();
            gGamePrefs.didShowNote[3] = 0xFF;
            SavePrefs();
        });
        EXPECT_EQ(out, line) << run;
    }
    EXPECT_EQ(gGamePrefs.version, 1);
    EXPECT_EQ(ReadFile(folder), "not a folder");
    EXPECT_EQ(FolderEntries(config), std::vector<std::string>{"Orbisphericon"});
}

TEST_F(PrefsTest, NoPreferencesFolderGivesTheWarning) {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    std::string out = Stdout([this] { FindFolderAndLoad(); });
    EXPECT_EQ(out, "Warning: Cannot locate the Preferences folder. The preview will check for updates again next "
                   "time, because neither XDG_CONFIG_HOME nor HOME names a preferences folder.\n");
    EXPECT_EQ(gPrefsFolderFSRef.path[0], 0);
    EXPECT_EQ(CreatePathToPreferencesFile(), nullptr);
    EXPECT_EQ(gGamePrefs.version, 1);
    SavePrefs();  // nowhere to go: nothing happens
}

TEST_F(PrefsTest, TheFolderReferenceSurvivesALaterFailedLookup) {
    FindFolderAndLoad();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    Stdout([] { GetGamePrefsFolderFSRef(); });
    EXPECT_STREQ(gPrefsFolderFSRef.path, folder.c_str());
}

// Without an absolute XDG_CONFIG_HOME the folder is HOME's .config, made
// when missing.
TEST_F(PrefsTest, HomeConfigIsTheFallback) {
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    std::string out = Stdout([this] { FindFolderAndLoad(); });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(gPrefsFolderFSRef.path, (root + "/.config/Orbisphericon").c_str());
    SavePrefs();
    EXPECT_EQ(ReadFile(root + "/.config/Orbisphericon/Orbisphericon Preferences-Intel").size(), 248u);
}

TEST_F(PrefsTest, AFolderThatCannotBeMadeIsReported) {
    setenv("XDG_CONFIG_HOME", "/proc", 1);  // no folders can be made there, not even by root
    std::string out = Stdout([] {
        GetGamePrefsFolderFSRef();
        SavePrefs();  // already said
    });
    EXPECT_EQ(out, "GetGamePrefsFolderFSRef: FSCreateDirectoryUnicode() failed; the preview will check for updates "
                   "again next time, because the preferences folder /proc/Orbisphericon cannot be written (No such "
                   "file or directory)\n");
    EXPECT_EQ(gPrefsFolderFSRef.path[0], 0);
}

// A folder path that would not fit the 1000-byte buffer is refused, and so is
// a file path beyond 1500 bytes: nothing is read or written there.
TEST_F(PrefsTest, PathsLongerThanTheBuffersAreRefused) {
    std::string deep = config;
    while (deep.size() < 990) {
        deep += "/" + std::string(100, 'd');
        mkdir(deep.c_str(), 0700);
    }
    setenv("XDG_CONFIG_HOME", deep.c_str(), 1);
    Stdout([] { GetGamePrefsFolderFSRef(); });
    EXPECT_EQ(gPrefsFolderFSRef.path[0], 0);

    while (deep.size() < 1480) {
        deep += "/" + std::string(100, 'e');
        mkdir(deep.c_str(), 0700);
    }
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const uint8_t*>(deep.c_str()), &gPrefsFolderFSRef, nullptr), noErr);
    EXPECT_EQ(CreatePathToPreferencesFile(), nullptr);
    LoadPrefs();
    EXPECT_EQ(gGamePrefs.version, 1);
    SavePrefs();
    EXPECT_TRUE(FolderEntries(deep).empty());
}

// The old file stays as it was when the new one cannot be made or cannot be
// written in full (root ignores permissions; the process's limits it does not).
TEST_F(PrefsTest, AFailedSaveKeepsTheOldFile) {
    mkdir(folder.c_str(), 0755);
    std::string old = RecordBytes(1, 31337.0, {5});
    WriteFile(prefsFile, old);
    FindFolderAndLoad();
    gGamePrefs.lastUpdateCheckTime = 99.0;

    {  // no file descriptor left: the new file cannot be created
        int lowest = dup(0);
        close(lowest);
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit tight = {(rlim_t)lowest, saved.rlim_max};
        setrlimit(RLIMIT_NOFILE, &tight);
        SavePrefs();
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(ReadFile(prefsFile), old);
    }
    {  // the file size limit: the write fails part-way
        signal(SIGXFSZ, SIG_IGN);
        rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tight = {100, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &tight);
        SavePrefs();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(ReadFile(prefsFile), old);
    }
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Orbisphericon Preferences-Intel"});

    SavePrefs();  // and with room again the new record replaces it
    EXPECT_EQ(ReadFile(prefsFile), RecordBytes(1, 99.0, {5}));
}

// A FIFO where the file should be: reading it would wait for a writer that
// never comes. Said once, the defaults stand, and no save replaces it.
TEST_F(PrefsTest, ASpecialFileIsNeitherReadNorReplaced) {
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(mkfifo(prefsFile.c_str(), 0644), 0);
    gGamePrefs.lastUpdateCheckTime = 5.0;
    std::string out = Stdout([this] {
        FindFolderAndLoad();
        SavePrefs();
    });
    EXPECT_EQ(out, "LoadPrefs: " + prefsFile + " is not a regular file: the preferences are neither read nor written\n");
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 0.0);
    struct stat st;
    ASSERT_EQ(lstat(prefsFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Orbisphericon Preferences-Intel"});
}

// The temporary file of a save that was killed goes at the next load; one
// of a save under way (it holds the folder's lock) stays, as do other files.
TEST_F(PrefsTest, LeftoversOfACutShortSaveAreRemoved) {
    mkdir(folder.c_str(), 0755);
    const std::string leftover = prefsFile + ".a1B2c3";
    const std::vector<std::string> others = {"Orbisphericon Preferences-Intel.toolong7", "notes.txt",
                                             "Orbisphericon Preferences-Intel"};
    for (const std::string& name : others) WriteFile(folder + "/" + name, RecordBytes(1, 1.0, {}));
    WriteFile(leftover, "cut short");

    const int saving = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(saving, LOCK_SH), 0);
    FindFolderAndLoad();
    EXPECT_TRUE(Exists(leftover));
    close(saving);

    FindFolderAndLoad();
    EXPECT_FALSE(Exists(leftover));
    std::vector<std::string> left = FolderEntries(folder);
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = others;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 1.0);
}

}  // namespace
