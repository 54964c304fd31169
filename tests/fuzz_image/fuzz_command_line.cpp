// Fuzz target: the file host's command line. Words (the input cut at NULs)
// are taken or refused with one line, never half: what is taken is within
// its option's limits (the refusals' lines go to standard error: run with
// -close_fd_mask=2), names a PNG to write only by a name that can be one,
// and holds one image at most.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#define main OrbisphericonMain
#include "host/file/main.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "orbisphericon");
    std::string word;
    for (size_t i = 0; i < size && words.size() < 24; i++) {
        if (data[i]) {
            word += (char)data[i];
        } else {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    Command cmd;
    if (!ParseCommand((int)words.size(), argv.data(), &cmd)) return 0;
    if ((cmd.hasView || cmd.hasSize) && !cmd.renderPath) abort();
    if (cmd.renderPath && (!*cmd.renderPath || cmd.about)) abort();
    if (cmd.testCardPath && !*cmd.testCardPath) abort();
    if (cmd.runs < 1 || cmd.run.tileWidth < 1 || cmd.run.tileHeight < 1) abort();
    const OrbiViewRequest& view = cmd.run.viewRequest;
    if (view.width < 1 || view.width > 16384 || view.height < 1 || view.height > 16384) abort();
    if (cmd.hasView && (!isfinite(view.yaw) || !isfinite(view.pitch) || !isfinite(view.fieldOfView)))
        abort();
    if (cmd.run.hasSelection &&
        (cmd.run.selection.right <= cmd.run.selection.left || cmd.run.selection.bottom <= cmd.run.selection.top))
        abort();
    if (cmd.run.wantsViewPicture != (cmd.renderPath != nullptr)) abort();
    return 0;
}
