// Selector sequences a host should not send, or sends in an odd order: each
// step's result, what is alive after it, and nothing left at the end.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/filter_run.h"

namespace {

enum : int16_t {
    A = filterSelectorAbout,
    P = filterSelectorPrepare,
    S = filterSelectorStart,
    C = filterSelectorContinue,
    F = filterSelectorFinish,
};

struct SequenceRow {
    const char* name;
    std::vector<int16_t> steps;
    std::vector<int16_t> results;
    // What is alive after each step: '-' nothing; 'R' one run's objects (a
    // window, a context, a timer, 32 textures of that context); 'X' a run cut
    // short at a delivery (the same without textures, the composite kept).
    const char* states;
    int cancelAt;  // the host's delivery that reports a cancel, 0 for none
};

void PrintTo(const SequenceRow& row, std::ostream* os) { *os << row.name; }

const SequenceRow kSequences[] = {
    {"FinishWithoutStart", {F}, {0}, "-", 0},
    {"FinishTwice", {P, S, C, F, F}, {0, 0, 0, 0, 0}, "-RR--", 0},
    {"AboutBetweenRuns", {P, S, C, F, A, P, S, C, F}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "-RR---RR-", 0},
    {"AboutDuringARun", {P, S, A, C, F}, {0, 0, 0, 0, 0}, "-RRR-", 0},
    {"StartTwice", {P, S, S, C, F}, {0, 0, 0, 0, 0}, "-RRR-", 0},
    {"StartAgainAfterACancel", {P, S, S, C, F}, {0, userCanceledErr, 0, 0, 0}, "-XRR-", 2},
    {"SelectorsOutsideTheTable", {-1, 6}, {filterBadParameters, filterBadParameters}, "--", 0},
    {"SelectorsOutsideTheTableDuringARun", {P, S, -1, 6, C, F}, {0, 0, filterBadParameters, filterBadParameters, 0, 0},
     "-RRRR-", 0},
    {"ContinueWithoutStart", {C, F}, {0, 0}, "--", 0},
    {"ContinueAfterFinish", {P, S, C, F, C, F}, {0, 0, 0, 0, 0, 0}, "-RR---", 0},
    {"ContinueAfterACancelledRunsFinish", {P, S, F, C, F}, {0, userCanceledErr, 0, 0, 0}, "-X---", 2},
};

class SequenceTest : public ReliabilityTest, public ::testing::WithParamInterface<SequenceRow> {};

TEST_P(SequenceTest, EachStepGivesItsResultAndNothingIsLeft) {
    const SequenceRow& row = GetParam();
    ASSERT_EQ(row.steps.size(), row.results.size());
    ASSERT_EQ(row.steps.size(), strlen(row.states));
    HostRunOptions options;
    options.tileWidth = options.tileHeight = 16;
    options.cancelAtTile = row.cancelAt;
    SetUpDocument(MakePatternImage(64, 32, 3), options);
    const int alerts = sAlerts;
    int abouts = 0;

    for (size_t i = 0; i < row.steps.size(); i++) {
        const int16_t selector = row.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << ", selector " << selector);
        const bool running = i > 0 && row.states[i - 1] == 'R';
        const int clicks = sCloseClicks;
        out.clear();
        const int16_t result = selector == A ? About() : Call(selector);
        EXPECT_EQ(result, row.results[i]) << out;
        if (selector == A) abouts++;
        if (selector < 0 || selector > 5) {
            EXPECT_TRUE(HasLine("PluginMain - default")) << out;
        }
        // Continue previews a run that Start completed, and nothing else.
        if (selector == C) {
            EXPECT_EQ(sCloseClicks > clicks, running) << out;
        }

        const LiveObjects l = Live();
        switch (row.states[i]) {
            case '-':
                EXPECT_TRUE(l.None()) << l;
                break;
            case 'R':
                EXPECT_EQ(l.windows, 1) << l;
                EXPECT_EQ(l.contexts, 1) << l;
                EXPECT_EQ(l.timers, 1) << l;
                EXPECT_EQ(l.textureNames, kNumSections) << l;
                EXPECT_EQ(l.glTextures, kNumSections) << l;
                EXPECT_EQ(l.worlds, 0) << l;
                EXPECT_FALSE(l.composite) << l;
                break;
            case 'X':
                EXPECT_EQ(l.windows, 1) << l;
                EXPECT_EQ(l.contexts, 1) << l;
                EXPECT_EQ(l.timers, 1) << l;
                EXPECT_EQ(l.textureNames, 0) << l;
                EXPECT_EQ(l.glTextures, 0) << l;
                EXPECT_EQ(l.worlds, 1) << l;
                EXPECT_TRUE(l.composite) << l;
                break;
        }
    }
    EXPECT_EQ(sAlerts - alerts, abouts);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SequenceTest, ::testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<SequenceRow>& info) { return std::string(info.param.name); });

}  // namespace
