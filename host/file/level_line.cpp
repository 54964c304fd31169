// The file host's level suite: the preview's level mode applied writes
// nothing; it prints the one --rotate command that writes the levelled
// panorama beside the image, with the preview's angles as they are shown.
#include <stdio.h>
#include <string.h>

#include <string>

#include "host/file/file_host.h"

// The image the preview shows (the file host's one document).
static std::string gLevelImage;

// A word the shell reads back as it is.
std::string HostShellWord(const std::string& word) {
    const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+=.,/:@%";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// IMAGE's name with "-level" before its extension, in its folder.
std::string HostLevelledName(const std::string& image) {
    const size_t slash = image.find_last_of('/'), dot = image.find_last_of('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return extension ? image.substr(0, dot) + "-level" + image.substr(dot) : image + "-level";
}

std::string HostLevelCommand(const std::string& path, double yaw, double pitch, double roll) {
    // A name that begins with '-' would read as an option.
    const std::string image = !path.empty() && path[0] == '-' ? "./" + path : path;
    char angles[96];
    snprintf(angles, sizeof angles, "%.2f,%.2f,%.2f", yaw, pitch, roll);
    return "orbisphericon --rotate " + std::string(angles) + " " + HostShellWord(image) + " --output " +
           HostShellWord(HostLevelledName(image));
}

static int32_t ApplyLevel(double yaw, double pitch, double roll) {
    printf("level it with: %s\n", HostLevelCommand(gLevelImage, yaw, pitch, roll).c_str());
    fflush(stdout);
    return 0;
}

static const OrbiLevelSuite1 kLevelSuite = {ApplyLevel};

const OrbiLevelSuite1* HostLevelSuite(const char* imagePath) {
    if (!imagePath) return nullptr;
    gLevelImage = imagePath;
    return &kLevelSuite;
}
