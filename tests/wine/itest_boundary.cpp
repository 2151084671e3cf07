// The host boundary through the real DLL: exports, records and slots as a
// host that knows only the slot order and the record layouts sees them.
#include <array>

#include "tests/wine/HostFixture.h"

using itest::HostTest;
using itest::readDouble;
using itest::readInt;

namespace {

using namespace tamrisk::protocol;

constexpr uint8_t kFill = 0xCD;

TEST(DefaultProps, WritesNameValueAndFourFieldsOnly) {
    auto& lib = itest::library();
    ASSERT_TRUE(lib.defProps);

    std::array<uint8_t, 16> name;
    name.fill(kFill);
    int32_t value = -1;
    lib.defProps(reinterpret_cast<char*>(name.data()), &value, nullptr);
    EXPECT_EQ(0, std::memcmp(name.data(), "Tamrisk 3D\0\0", 12));
    for (size_t i = 12; i < name.size(); ++i) EXPECT_EQ(kFill, name[i]) << "byte " << i;
    EXPECT_EQ(75, value);

    std::array<uint8_t, 24> props;
    props.fill(kFill);
    lib.defProps(reinterpret_cast<char*>(name.data()), &value, props.data());
    const std::vector<uint8_t> p(props.begin(), props.end());
    EXPECT_EQ(1, readInt(p, 0));
    EXPECT_EQ(1, readInt(p, 4));
    EXPECT_EQ(static_cast<int32_t>(0xCDCDCDCD), readInt(p, 8)) << "bytes 8-11 are the host's";
    EXPECT_EQ(7, readInt(p, 12));
    EXPECT_EQ(1, readInt(p, 16));
    for (size_t i = 20; i < props.size(); ++i) EXPECT_EQ(kFill, props[i]);
}

TEST_F(HostTest, ConstructionAsksBlockSizeRateAndFormatInOrder) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    const auto requests = hostSide.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(kRequestStreamQuery, requests[0].code);
    EXPECT_EQ(kStreamBlockSize, requests[0].a);
    EXPECT_EQ(1, requests[0].b);
    EXPECT_EQ(kRequestStreamQuery, requests[1].code);
    EXPECT_EQ(kStreamSampleRate, requests[1].a);
    EXPECT_EQ(1, requests[1].b);
    EXPECT_EQ(kRequestSampleFormat, requests[2].code);
    EXPECT_EQ(1, requests[2].a);
    EXPECT_EQ(0, requests[2].b);
    for (const auto& r : requests) EXPECT_EQ(effect, r.effect);
    EXPECT_EQ(1, itest::library().unloadEffect(effect));
}

TEST_F(HostTest, NameIsExactlyTwelveBytes) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    std::array<uint8_t, 20> buffer;
    buffer.fill(kFill);
    fx.getName(reinterpret_cast<char*>(buffer.data()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), "Tamrisk 3D\0\0", 12));
    for (size_t i = 12; i < buffer.size(); ++i) EXPECT_EQ(kFill, buffer[i]);
    itest::library().unloadEffect(effect);
}

TEST_F(HostTest, PinNamesAndPinInfo) {
    host::HostAnswers answers;
    answers.blockSize = 256;
    void* effect = load(answers);
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);

    struct Case {
        int32_t pin;
        const char* name;  // null: nothing written
        int32_t result;
        uint8_t inputFlag;
    };
    for (const Case& c : {Case{0, "Input", 0, 1}, Case{1, "Output", 1, 0}, Case{2, nullptr, -1, 0}}) {
        SCOPED_TRACE(c.pin);
        std::array<uint8_t, 16> name;
        name.fill(kFill);
        EXPECT_TRUE(fx.getPinName(c.pin, reinterpret_cast<char*>(name.data())));
        if (c.name) {
            EXPECT_STREQ(c.name, reinterpret_cast<const char*>(name.data()));
        } else {
            for (uint8_t b : name) EXPECT_EQ(kFill, b);
        }

        std::vector<uint8_t> record(60, kFill);
        EXPECT_EQ(c.result, fx.getPinInfo(c.pin, record.data()));
        for (size_t i = 0; i < 60; ++i) {
            const bool ours = c.name && ((i >= 4 && i <= 8) || (i >= 12 && i < 20));
            if (!ours) {
                EXPECT_EQ(kFill, record[i]) << "byte " << i;
            }
        }
        if (c.name) {
            EXPECT_EQ(2, readInt(record, 4));
            EXPECT_EQ(c.inputFlag, record[8]);
            EXPECT_EQ(256, readInt(record, 12));
            EXPECT_EQ(256, readInt(record, 16));
        }
    }
    itest::library().unloadEffect(effect);
}

TEST_F(HostTest, ForwardersAskTheHostsOwnRequests) {
    host::HostAnswers answers;
    answers.answer129 = 4129;
    answers.answer130 = 4130;
    void* effect = load(answers);
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    hostSide.clearRequests();

    EXPECT_EQ(4129, fx.forwardHost2(5, 6));
    EXPECT_EQ(4130, fx.forwardHost3(5, 6));
    EXPECT_EQ(4129, fx.requestHost129());
    EXPECT_EQ(4130, fx.requestHost130());
    const auto requests = hostSide.requests();
    ASSERT_EQ(4u, requests.size());
    const int32_t expected[] = {kRequestHost129, kRequestHost130, kRequestHost129, kRequestHost130};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], requests[i].code);
        EXPECT_EQ(0, requests[i].a);
        EXPECT_EQ(0, requests[i].b);
    }
    EXPECT_TRUE(hostSide.requestsWithCode(kRequestForwardHost2).empty());
    EXPECT_TRUE(hostSide.requestsWithCode(kRequestForwardHost3).empty());
    itest::library().unloadEffect(effect);
}

// Each base slot is called many times: a callee that popped the wrong
// number of argument bytes would wreck the caller's stack long before the
// loop ends.
TEST_F(HostTest, BaseSlotsAnswerAndKeepTheStackBalanced) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    volatile int32_t guardBefore = 0x1234567;
    int32_t sum14 = 0, sum15 = 0, sum16 = 0, sum22 = 0, sum23 = 0;
    for (int i = 0; i < 1000; ++i) {
        sum14 += fx.slot14(i);
        sum15 += fx.slot15();
        sum16 += fx.slot16(i, i);
        fx.slot17();
        fx.slot18();
        fx.slot21();
        sum22 += fx.slot22();
        sum23 += fx.slot23();
    }
    EXPECT_EQ(0, sum14);
    EXPECT_EQ(1000, sum15);
    EXPECT_EQ(1000, sum16);
    EXPECT_EQ(0, sum22);
    EXPECT_EQ(0, sum23);
    EXPECT_EQ(0x1234567, guardBefore);
    itest::library().unloadEffect(effect);
}

TEST_F(HostTest, SampleFormatAnswerSelectsTheLevelScale) {
    struct Case {
        int32_t answer;
        double zMin;
    };
    for (const Case& c : {Case{2, -180.0}, Case{1, -90.0}, Case{0, -90.0}, Case{-1, -90.0},
                          Case{32, -90.0}}) {
        SCOPED_TRACE(c.answer);
        host::HostAnswers answers;
        answers.sampleFormat = c.answer;
        void* effect = load(answers);
        ASSERT_NE(nullptr, effect);
        host::EffectProxy fx(effect);
        double zMin = 0;
        EXPECT_EQ(1, fx.getParameter(kParamZMin, &zMin));
        EXPECT_EQ(c.zMin, zMin);
        double ranges[6] = {};
        EXPECT_EQ(1, fx.getParameter(kParamAxisRanges, ranges));
        EXPECT_EQ(c.zMin, ranges[4]);
        itest::library().unloadEffect(effect);
    }
}

TEST_F(HostTest, RateAndBlockSizeChangeOnlyWithSelectorOne) {
    host::HostAnswers answers;
    answers.sampleRate = 44100;
    answers.blockSize = 512;
    void* effect = load(answers);
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    auto freqMax = [&] {
        double ranges[6] = {};
        fx.getParameter(kParamAxisRanges, ranges);
        return ranges[3];
    };
    auto blockSize = [&] {
        std::vector<uint8_t> record(60, 0);
        fx.getPinInfo(0, record.data());
        return readInt(record, 12);
    };
    EXPECT_EQ(22050.0, freqMax());

    fx.setSampleRate(48000, 0);
    EXPECT_EQ(22050.0, freqMax());
    fx.setSampleRate(48000, 1);
    EXPECT_EQ(24000.0, freqMax());

    fx.setBlockSize(64, 0);
    EXPECT_EQ(512, blockSize());
    fx.setBlockSize(64, 1);
    EXPECT_EQ(64, blockSize());
    itest::library().unloadEffect(effect);
}

TEST_F(HostTest, WindowIsTheHiddenDialog) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    HWND dialog = static_cast<HWND>(fx.getWindow());
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(IsWindowVisible(dialog));
    char caption[32] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ("Dialog", caption);
    const LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_EQ(static_cast<LONG>(WS_CAPTION), style & WS_CAPTION);
    EXPECT_NE(nullptr, reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)));
    itest::library().unloadEffect(effect);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(HostTest, UnloadOfNullAndSlotZeroDirectly) {
    EXPECT_EQ(1, itest::library().unloadEffect(nullptr));
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    HWND dialog = static_cast<HWND>(fx.getWindow());
    // The host's own compiler deletes through slot 0 with flag 1.
    EXPECT_EQ(effect, fx.destroy(1));
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(HostTest, HundredLoadUnloadCyclesLeaveNothingBehind) {
    // One cycle first, so one-time costs (class registration, GL driver
    // threads) are not counted as leaks.
    void* warm = load();
    ASSERT_NE(nullptr, warm);
    host::pumpMessages(50);
    itest::library().unloadEffect(warm);
    host::pumpMessages(50);

    const int threads = itest::threadCount();
    const int windows = itest::windowCount();
    const DWORD handles = itest::handleCount();
    for (int i = 0; i < 100; ++i) {
        void* effect = load();
        ASSERT_NE(nullptr, effect);
        if (i % 3 == 0) host::pumpMessages(5);
        itest::library().unloadEffect(effect);
    }
    host::pumpMessages(100);
    EXPECT_EQ(threads, itest::threadCount());
    EXPECT_EQ(windows, itest::windowCount());
    EXPECT_LE(itest::handleCount(), handles + 2) << "handles before: " << handles;
}

}  // namespace
