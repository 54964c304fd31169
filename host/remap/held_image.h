// A libvips image the hosts' remapping code holds, released when it goes.
#pragma once

#include <vips/vips.h>

struct Held {
    VipsImage* image = nullptr;
    Held() = default;
    explicit Held(VipsImage* i) : image(i) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (image) g_object_unref(image);
    }
    void Reset(VipsImage* i) {
        if (image) g_object_unref(image);
        image = i;
    }
};
