// The section textures read back from the current GL context, texel by texel,
// as words A R G B from the high byte down.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "render/render.h"

// Section texture i; texels the read leaves out stay 0xDEADBEEF.
inline std::vector<uint32_t> SectionTexels(int i) {
    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    std::vector<uint32_t> t((size_t)gTextureWidth * gTextureHeight, 0xDEADBEEF);
    glBindTexture(target, gTextureNames[i]);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, t.data());
    return t;
}

// Every section texture, each deleted once read, so that the next cut makes
// them anew.
inline std::vector<std::vector<uint32_t>> ReadBackAndDeleteSections(void) {
    std::vector<std::vector<uint32_t>> set;
    for (int i = 0; i < kNumSections; i++) {
        EXPECT_NE(gTextureNames[i], 0u);
        set.push_back(SectionTexels(i));
        glDeleteTextures(1, &gTextureNames[i]);
        gTextureNames[i] = 0;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    return set;
}
