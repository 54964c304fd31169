// Following the image file: real files in a temporary folder, real inotify.
// The path the user gave is followed whatever happens on the way to the file
// (its folder made again, a link pointed elsewhere, events lost while the
// preview did not ask), saves that keep coming are read before they stop,
// and a path that can no longer be watched says so.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/file/file_host.h"

namespace {

class FileFollowerTest : public ::testing::Test {
   public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(HostImageInit(&error)) << error;
        char tmpl[] = "/tmp/orbi-follower-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        folder = dir + "/pictures";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    void TearDown() override {
        HostCloseImageFile(file);
        HostStopFollowing(follower);
        file = nullptr;
        follower = nullptr;
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }

    // A picture width pixels wide, written beside target and renamed over it.
    void Save(const std::string& target, int32_t width) {
        HostImage image;
        image.width = width;
        image.height = width / 2;
        image.channels = 3;
        image.pixels.assign((size_t)image.width * image.height * 3, 90);
        std::string error;
        ASSERT_TRUE(WritePNGFile((target + ".new").c_str(), image, &error)) << error;
        ASSERT_EQ(rename((target + ".new").c_str(), target.c_str()), 0);
    }

    void Follow(const std::string& path) {
        std::string error;
        ASSERT_TRUE(HostOpenImageForRun(path.c_str(), run, &file, &document, &error)) << error;
        follower = HostFollowImageFile(path.c_str(), run, &file, &document, &error);
        ASSERT_NE(follower, nullptr) << error;
        calls = HostFileFollowerCallbacks(follower);
    }
    bool Changed(void) { return calls->changed(calls->info, kOrbiRereadTick); }
    // Ticks until the follower says the file changed (false when it never
    // does within the bound), then the file read again: its width.
    int32_t NextPicture(void) {
        for (int tick = 0; !Changed(); tick++) {
            if (tick > 2000) return 0;
            usleep(10000);
        }
        std::string reason;
        const int32_t width = Read(&reason);
        if (width < 0) ADD_FAILURE() << reason;
        return width;
    }
    // The file read again, as the plug-in reads it when told it changed: its
    // width, or -1 with the reason.
    int32_t Read(std::string* reason) {
        const HostDocument* opened = nullptr;
        bool hasSelection = false;
        VRect selection{};
        if (!calls->reopen(calls->info, &opened, &hasSelection, &selection, reason)) return -1;
        std::string why;
        calls->ended(calls->info, noErr, &why);
        return opened->width;
    }

    std::string dir, folder;
    HostRunOptions run;
    HostImageFile* file = nullptr;
    HostDocument document;
    HostFileFollower* follower = nullptr;
    const HostDocumentFollower* calls = nullptr;
};

std::string Shell(const std::string& command) { return system(command.c_str()) == 0 ? "" : "failed: " + command; }

TEST_F(FileFollowerTest, ThePathGivenIsFollowedWhateverHappensOnTheWay) {
    struct Case {
        const char* what;
        bool throughLink;
        // Done to the folder between two saves; the save after it must show.
        std::function<std::string(FileFollowerTest*)> change;
    };
    const Case cases[] = {
        {"the folder renamed and made again", false,
         [](FileFollowerTest* t) {
             return Shell("mv '" + t->folder + "' '" + t->folder + ".old' && mkdir '" + t->folder + "'");
         }},
        {"the folder deleted and made again", false,
         [](FileFollowerTest* t) { return Shell("rm -rf '" + t->folder + "' && mkdir '" + t->folder + "'"); }},
        {"the link pointed at another file", true,
         [](FileFollowerTest* t) {
             t->Save(t->folder + "/other.png", 96);
             return Shell("ln -s other.png '" + t->folder + "/link.new' && mv -T '" + t->folder + "/link.new' '" +
                          t->folder + "/pano.png'");
         }},
        // More events than the queue holds, made while nobody asked.
        {"20000 files made beside it", false,
         [](FileFollowerTest* t) {
             for (int i = 0; i < 20000; i++) {
                 FILE* f = fopen((t->folder + "/beside-" + std::to_string(i)).c_str(), "w");
                 if (!f) return std::string("cannot make the files");
                 fclose(f);
             }
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string picture = folder + (c.throughLink ? "/first.png" : "/pano.png");
        Save(picture, 64);
        if (c.throughLink) {
            ASSERT_EQ(symlink("first.png", (folder + "/pano.png").c_str()), 0);
        }
        Follow(folder + "/pano.png");
        EXPECT_FALSE(Changed());
        ASSERT_EQ(c.change(this), "");
        // The link's new file is the change itself; elsewhere a save follows.
        const std::string saved = c.throughLink ? folder + "/other.png" : folder + "/pano.png";
        if (!c.throughLink) Save(saved, 80);
        EXPECT_EQ(NextPicture(), c.throughLink ? 96 : 80);
        // And followed from then on.
        Save(saved, 112);
        EXPECT_EQ(NextPicture(), 112);
    }
}

TEST_F(FileFollowerTest, SavesThatKeepComingAreShownBeforeTheyStop) {
    const std::string path = folder + "/pano.png";
    Save(path, 64);
    Follow(path);
    // A save every 50 ms: no quiet ever comes between two.
    bool shown = false;
    for (int save = 0; save < 400 && !shown; save++) {
        Save(path, save % 2 ? 64 : 80);
        for (int i = 0; i < 5 && !shown; i++) {
            shown = Changed();
            usleep(10000);
        }
    }
    EXPECT_TRUE(shown) << "no save was shown while they kept coming";
}

TEST_F(FileFollowerTest, APathNoLongerWatchedSaysSoOnce) {
    const std::string path = folder + "/pano.png";
    Save(path, 64);
    Follow(path);
    // The folder becomes a link to itself: nothing can be watched there.
    ASSERT_EQ(Shell("rm -rf '" + folder + "' && ln -s pictures '" + folder + "'"), "");
    testing::internal::CaptureStderr();
    // The folder's end is told once the file in it is let go: by the read
    // that finds the file gone.
    std::string reason;
    for (int tick = 0; tick < 100; tick++) {
        if (Changed()) {
            EXPECT_EQ(Read(&reason), -1);
        }
        usleep(10000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "orbisphericon: the folder " + folder + " cannot be watched: " + strerror(ELOOP) +
                       "; the preview no longer follows " + path + "\n");
}

}  // namespace
