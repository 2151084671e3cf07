// The files of the --html page, built into the tool so that it needs none
// of them at run time.
#pragma once

#include <string>

namespace render {

enum class PageResource {
    Template,  // the page's markup and style, with {{...}} places
    Script,    // the page's own script
    Three,     // three.js, the WebGL library it draws with
};

std::string pageResource(PageResource which);

}  // namespace render
