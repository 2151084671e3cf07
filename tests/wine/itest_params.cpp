// The display parameters through the real DLL: registration records byte
// by byte, reads, writes and steps by slot, and the requests they send.
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "tests/wine/HostFixture.h"

using itest::HostTest;
using itest::readDouble;
using itest::readInt;

namespace {

using namespace tamrisk::protocol;

std::string textAt(const std::vector<uint8_t>& b, size_t offset, size_t capacity) {
    std::string s;
    for (size_t i = offset; i < offset + capacity && b[i]; ++i) s += static_cast<char>(b[i]);
    return s;
}

// Every byte from `from` to `to` (exclusive) is zero.
bool zeroFrom(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

class ParamTest : public itest::EffectTest {
protected:
    double getDouble(int32_t index) {
        double v = std::nan("");
        EXPECT_EQ(1, fx->getParameter(index, &v));
        return v;
    }
    int32_t getInt(int32_t index) {
        int32_t v = -12345;
        EXPECT_EQ(1, fx->getParameter(index, &v));
        return v;
    }
};

TEST_F(ParamTest, RegistrationRecordsAreByteExact) {
    hostSide.clearRequests();
    fx->registerParameters();
    const auto regs = hostSide.requestsWithCode(kRequestParameterRegistration);
    ASSERT_EQ(4u, regs.size());
    for (const auto& r : regs) EXPECT_EQ(1, r.a);

    struct Expected {
        const char* name;
        int32_t kind;
        int32_t valueSize;
        int32_t index;
        int32_t descriptorKind;
        int32_t descriptorSize;
    };
    const Expected expected[] = {{"Z Min", 7, 8, kParamZMin, 1, 32},
                                 {"Z Max", 7, 8, kParamZMax, 1, 32},
                                 {"Autoscale", 9, 4, kParamAutoscale, 4, 572},
                                 {"FFT len ", 4, 4, kParamFftLength, 2, 16}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& rec = regs[i].record;
        ASSERT_EQ(300u, rec.size());
        EXPECT_EQ(expected[i].name, textAt(rec, 0, 280));
        EXPECT_TRUE(zeroFrom(rec, std::strlen(expected[i].name), 280)) << "name is zero-filled";
        EXPECT_EQ(1, rec[280]);
        EXPECT_TRUE(zeroFrom(rec, 281, 284));
        EXPECT_EQ(expected[i].kind, readInt(rec, 284));
        EXPECT_EQ(expected[i].valueSize, readInt(rec, 288));
        EXPECT_EQ(expected[i].index, readInt(rec, 292));
        const auto& d = regs[i].valueDescriptor;
        ASSERT_EQ(static_cast<size_t>(expected[i].descriptorSize), d.size());
        EXPECT_EQ(expected[i].descriptorKind, readInt(d, 0));
        EXPECT_EQ(expected[i].descriptorSize, readInt(d, 4));
    }

    for (int n = 0; n < 2; ++n) {
        const auto& d = regs[n].valueDescriptor;
        EXPECT_EQ(1, d[8]);
        EXPECT_TRUE(zeroFrom(d, 9, 16));
        EXPECT_EQ(10.0, readDouble(d.data() + 16));
        EXPECT_EQ(-200.0, readDouble(d.data() + 24));
    }

    const auto& sw = regs[2].valueDescriptor;
    EXPECT_EQ("ON", textAt(sw, 8, 280));
    EXPECT_TRUE(zeroFrom(sw, 10, 288));
    EXPECT_EQ("OFF", textAt(sw, 288, 280));
    EXPECT_TRUE(zeroFrom(sw, 291, 572));

    const auto& list = regs[3];
    EXPECT_EQ(4, readInt(list.valueDescriptor, 8));
    ASSERT_EQ(4u, list.listEntries.size());
    const char* texts[] = {"8192", "4096", "2048", "1024"};
    const int32_t values[] = {8192, 4096, 2048, 1024};
    uintptr_t firstCell = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(texts[i]);
        const auto& e = list.listEntries[i];
        EXPECT_EQ(texts[i], textAt(e, 0, 280));
        EXPECT_TRUE(zeroFrom(e, 4, 280));
        EXPECT_EQ(values[i], list.listValues[i]);
        const auto cell = static_cast<uintptr_t>(static_cast<uint32_t>(readInt(e, 280)));
        // The cells live inside the effect object and outlive the call.
        EXPECT_GT(cell, reinterpret_cast<uintptr_t>(effect));
        EXPECT_LT(cell, reinterpret_cast<uintptr_t>(effect) + (1u << 20));
        if (i == 0) firstCell = cell;
        EXPECT_EQ(values[i], *reinterpret_cast<const int32_t*>(cell));
    }
    EXPECT_NE(0u, firstCell);
}

TEST_F(ParamTest, ReadsAtConstruction) {
    EXPECT_EQ(4096, getInt(kParamFftLength));
    double ranges[6] = {};
    EXPECT_EQ(1, fx->getParameter(kParamAxisRanges, ranges));
    const double expected[6] = {0.0, 5.0, 20.0, 24000.0, -90.0, 0.0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], ranges[i]) << i;
    EXPECT_EQ(-90.0, getDouble(kParamZMin));
    EXPECT_EQ(0.0, getDouble(kParamZMax));
    EXPECT_EQ(0, getInt(kParamAutoscale));

    for (int32_t unused : {2, 6, 100, -1}) {
        uint8_t out[64];
        std::memset(out, 0xCD, sizeof out);
        EXPECT_EQ(0, fx->getParameter(unused, out)) << unused;
        for (uint8_t b : out) EXPECT_EQ(0xCD, b);
    }
}

TEST_F(ParamTest, FftLengthChangeNotifiesAndResizesTheOutputPin) {
    hostSide.clearRequests();
    const int32_t v = 3000;
    fx->setParameter(kParamFftLength, &v);
    EXPECT_EQ(4096, getInt(kParamFftLength));
    const auto requests = hostSide.requests();
    // A different request that rounds to the current length still rebuilds.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(kRequestParameterChanged, requests[0].code);
    EXPECT_EQ(kParamFftLength, requests[0].a);
    EXPECT_EQ(kRequestPinDescriptionQuery, requests[1].code);
    EXPECT_EQ(1, requests[1].a);
    // The host fills in only what it knows: the rest of the record must not
    // carry whatever the plug-in's stack held.
    EXPECT_EQ(std::vector<uint8_t>(60, 0), requests[1].handedOver) << "the query's record is not zero-filled";
    EXPECT_EQ(kRequestPinDescriptionUpdate, requests[2].code);
    EXPECT_EQ(1, requests[2].a);
    const auto& back = requests[2].record;
    ASSERT_EQ(60u, back.size());
    EXPECT_EQ(2049, readInt(back, 12));
    EXPECT_EQ(2049, readInt(back, 16));
    EXPECT_EQ(0x5A, back[40]) << "the host's own bytes come back";

    hostSide.clearRequests();
    const int32_t same = 4096;
    fx->setParameter(kParamFftLength, &same);
    EXPECT_TRUE(hostSide.requests().empty()) << "the current length changes nothing";

    const int32_t big = 20000;
    fx->setParameter(kParamFftLength, &big);
    EXPECT_EQ(8192, getInt(kParamFftLength));
    const auto pin = hostSide.requestsWithCode(kRequestPinDescriptionUpdate);
    ASSERT_EQ(1u, pin.size());
    EXPECT_EQ(4097, readInt(pin[0].record, 12));
}

TEST_F(ParamTest, LevelRangeStepsAndClamps) {
    const double zMin = -95.1;
    fx->setParameter(kParamZMin, &zMin);
    EXPECT_EQ(-100.0, getDouble(kParamZMin));
    double ranges[6];
    fx->getParameter(kParamAxisRanges, ranges);
    EXPECT_EQ(-100.0, ranges[4]);
    const auto notices = hostSide.requestsWithCode(kRequestParameterChanged);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(kParamZMin, notices.back().a);

    const double zMax = 50;
    fx->setParameter(kParamZMax, &zMax);
    EXPECT_EQ(10.0, getDouble(kParamZMax));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    fx->setParameter(kParamZMin, &nan);
    EXPECT_EQ(-100.0, getDouble(kParamZMin));

    double step = 1;
    EXPECT_EQ(1, fx->stepParameter(kStepQueryA, kStepQueryB, kParamZMin, &step));
    EXPECT_EQ(-90.0, step);
    step = -0.5;
    EXPECT_EQ(1, fx->stepParameter(kStepQueryA, kStepQueryB, kParamZMax, &step));
    EXPECT_EQ(0.0, step);
    step = 1;
    EXPECT_EQ(0, fx->stepParameter(1, kStepQueryB, kParamZMin, &step));
    EXPECT_EQ(1.0, step);
}

TEST_F(ParamTest, AutoscaleMarksTheLevelParameters) {
    hostSide.clearRequests();
    const int32_t on = 1;
    fx->setParameter(kParamAutoscale, &on);
    EXPECT_EQ(1, getInt(kParamAutoscale));
    EXPECT_EQ(-90.0, getDouble(kParamZMin));
    EXPECT_EQ(-80.0, getDouble(kParamZMax));
    const auto updates = hostSide.requestsWithCode(kRequestParameterUpdate);
    ASSERT_EQ(2u, updates.size());
    for (size_t i = 0; i < 2; ++i) {
        const auto& rec = updates[i].record;
        EXPECT_EQ(2, updates[i].a);
        EXPECT_TRUE(zeroFrom(rec, 0, 280));
        EXPECT_EQ(0, rec[280]) << "disabled while Autoscale is on";
        EXPECT_EQ(0, readInt(rec, 284));
        EXPECT_EQ(0, readInt(rec, 288));
        EXPECT_EQ(i == 0 ? kParamZMin : kParamZMax, readInt(rec, 292));
        EXPECT_EQ(0, readInt(rec, 296));
    }
    const auto notices = hostSide.requestsWithCode(kRequestParameterChanged);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kParamAutoscale, notices[0].a);

    hostSide.clearRequests();
    const int32_t off = 0;
    fx->setParameter(kParamAutoscale, &off);
    const auto enable = hostSide.requestsWithCode(kRequestParameterUpdate);
    ASSERT_EQ(2u, enable.size());
    EXPECT_EQ(1, enable[0].record[280]);
}

// The host calls the parameter slots from its own threads.
TEST_F(ParamTest, RequestsGoOutOnTheCallingThread) {
    hostSide.clearRequests();
    DWORD worker = 0;
    std::thread t([&] {
        worker = GetCurrentThreadId();
        const double v = -120;
        fx->setParameter(kParamZMin, &v);
    });
    t.join();
    const auto notices = hostSide.requestsWithCode(kRequestParameterChanged);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(worker, notices[0].threadId);
}

}  // namespace
