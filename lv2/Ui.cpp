// The bundle's UI library (ui:X11UI): the waterfall in a child window of
// the host's, drawn by the graph's X11 render thread from the plug-in
// instance's own graph, which the host hands over through instance-access.
// Built apart from the plug-in's library so that the host's audio side
// never maps GL or X11.
//
// Threads: every function here runs on the host's UI thread; the drawing
// runs on the window's render thread (graph3d/RenderWindow_x11.h).
#include <cstdint>
#include <cstring>
#include <memory>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "graph3d/RenderWindow_x11.h"
#include "lv2/Instance.h"
#include "lv2/PortTable.h"

namespace tamrisk::lv2 {

namespace {

constexpr const char* kNoInstanceAccess =
    "Tamrisk 3D cannot show its waterfall here:\n"
    "the host must give this UI the plug-in's instance (instance-access).";
constexpr const char* kShownElsewhere =
    "This plug-in's waterfall is open in another window.";

struct Ui {
    Instance* instance = nullptr;  // set when the UI draws its graph
    std::unique_ptr<X11GraphWindow> window;

    ~Ui() {
        // The render thread has let go of the graph before another UI may
        // draw it.
        window.reset();
        if (instance) instance->releaseGraph();
    }
};

const void* feature(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f) {
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    }
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function,
                         LV2UI_Controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    try {
        const void* parent = feature(features, LV2_UI__parent);
        if (!parent || !widget) return nullptr;
        auto* instance = static_cast<Instance*>(const_cast<void*>(feature(features, LV2_INSTANCE_ACCESS_URI)));
        const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));

        auto ui = std::make_unique<Ui>();
        Graph3D* graph = nullptr;
        CameraStore camera;
        const char* message = nullptr;
        if (!instance) {
            message = kNoInstanceAccess;
        } else if (!instance->claimGraph()) {
            message = kShownElsewhere;
        } else {
            ui->instance = instance;
            graph = &instance->graph();
            camera = CameraStore{&instance->azimuth, &instance->elevation, &instance->zoom};
        }
        ui->window = std::make_unique<X11GraphWindow>(reinterpret_cast<uintptr_t>(parent), kGraphWidth,
                                                      kGraphHeight, graph, camera, message);
        if (ui->window->window() == 0) return nullptr;
        if (resize && resize->ui_resize) resize->ui_resize(resize->handle, kGraphWidth, kGraphHeight);
        *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window->window()));
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

// The host's resize of our window (ui:resize from the UI's side).
int resizeWindow(LV2UI_Feature_Handle handle, int width, int height) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui || !ui->window || width < 1 || height < 1) return 1;
    ui->window->resize(width, height);
    return 0;
}

// The render thread runs by itself; idle tells a host that pumps it when
// the window has gone under it (its parent destroyed).
int idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    return ui && ui->window && ui->window->renderThreadEnded() ? 1 : 0;
}

const LV2UI_Resize kResize = {nullptr, resizeWindow};
const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    return nullptr;
}

const LV2UI_Descriptor kUi = {kUiUri, instantiate, cleanup, nullptr, extensionData};

}  // namespace

}  // namespace tamrisk::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &tamrisk::lv2::kUi : nullptr;
}
