// The library's module handle, recorded by the entry point on every
// notification. Locates the dialog template, the icon and the graph's
// window class. It lives in the platform layer so that the graph can name
// its window class without depending on the plug-in frame that records it.
#pragma once

namespace tamrisk {

void* moduleInstance();  // HINSTANCE; null until the entry point has run
void setModuleInstance(void* instance);

}  // namespace tamrisk
