#include "validator/Groups.h"

namespace host::validate {

void groupConcurrency(const GroupContext& g) {
    static const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 1234};
    for (int round = 0; round < 10; ++round) {
        ++gTally.cases;
        const uint32_t seed = g.seed * 31u + static_cast<uint32_t>(round);
        Fx f(answersFor(48000, 512));
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        f.show();
        setInt(fx, kParamAutoscale, 1);
        fx.start();
        std::atomic<int32_t> hostBlock{512};
        std::atomic<bool> audioDone{false};

        Worker audio([&] {
            Rng rng(seed);
            std::vector<double> in(8192 + 64);
            fillNoise(rng, in.data(), in.size(), 16000.0);
            Feeder feeder(8192);
            for (int b = 0; b < 500; ++b) {
                const int32_t n = hostBlock.load();
                feeder.block(fx, in.data() + (b % 64), n, true, n, "concurrent processing");
                Sleep(b % 2);
            }
            audioDone = true;
        });
        const auto parameterThread = [&](uint32_t s) {
            Rng rng(s);
            while (!audioDone) {
                switch (rng.range(0, 6)) {
                    case 0:
                        setInt(fx, kParamFftLength, rng.range(0, 3) ? 1024 << rng.range(0, 3) : rng.range(-100, 20000));
                        break;
                    case 1:
                        setDouble(fx, kParamZMin, rng.uniform(-250.0, 20.0));
                        break;
                    case 2:
                        setDouble(fx, kParamZMax, rng.uniform(-250.0, 20.0));
                        break;
                    case 3:
                        setInt(fx, kParamAutoscale, rng.range(0, 3) ? 1 : 0);
                        break;
                    case 4: {
                        double axis[6] = {0.0, 5.0, 20.0, rng.uniform(100.0, 30000.0), -120.0, 0.0};
                        fx.setParameter(kParamAxisRanges, axis);
                        break;
                    }
                    case 5: {
                        double v = rng.uniform(-1.0, 1.0);
                        fx.stepParameter(kStepQueryA, kStepQueryB, rng.range(0, 1) ? kParamZMax : kParamZMin, &v);
                        break;
                    }
                    default:
                        checkParams(readParams(fx), false, "read during concurrent changes");
                }
                if (rng.range(0, 7) == 0) Sleep(1);
            }
        };
        Worker params1([&] { parameterThread(seed ^ 0x1111u); });
        Worker params2([&] { parameterThread(seed ^ 0x2222u); });
        Worker formats([&] {
            Rng rng(seed ^ 0x3333u);
            while (!audioDone) {
                fx.setSampleRate(rates[rng.range(0, 6)], 1);
                const int32_t n = rng.range(1, 4096);
                fx.setBlockSize(n, 1);
                hostBlock = n;
                Sleep(2);
            }
        });

        Rng ui(seed ^ 0x4444u);
        int tick = 0;
        pumpUntilDone({&audio, &params1, &params2, &formats}, 60000, "concurrency", [&] {
            HWND graph = f.graph();
            switch (tick++ % 4) {
                case 0: {
                    const int x = ui.range(10, 400), y = ui.range(10, 300);
                    PostMessageA(graph, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
                    for (int i = 1; i <= 3; ++i)
                        PostMessageA(graph, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 15 * i, y + 7 * i));
                    PostMessageA(graph, WM_LBUTTONUP, 0, MAKELPARAM(x + 45, y + 21));
                    break;
                }
                case 1:
                    PostMessageA(graph, WM_MOUSEWHEEL, MAKEWPARAM(0, (ui.range(0, 1) ? 120 : -120)),
                                 MAKELPARAM(200, 200));
                    break;
                case 2:
                    at("SetWindowPos on the dialog (it resizes the graph window)");
                    SetWindowPos(f.dialog(), nullptr, 0, 0, ui.range(200, 900), ui.range(150, 700),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                    break;
                default:
                    break;
            }
        });
        at("stop after concurrent changes");
        fx.stop();
        pumpFor(50);
        checkParams(readParams(fx), true, "after concurrent changes");
        at("UnLoadEffect after concurrent changes");
        check(responsive(f.graph()), "concurrency round %d: the graph window stopped answering", round);
        f.destroy();
        say("concurrency: round %d of 10 (500 blocks, 2 parameter threads, rate/block thread, mouse, "
            "wheel, resizes)", round + 1);
    }
}

}  // namespace host::validate
