// The library's module handle, recorded by the entry point on every
// notification. Locates the dialog template, the icon and the graph's
// window class.
#pragma once

namespace tamrisk {

void* moduleInstance();  // HINSTANCE
void setModuleInstance(void* instance);

}  // namespace tamrisk
