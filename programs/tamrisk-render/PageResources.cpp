/*
 * Embeds three files in the program with assembler directives and hands each out as a string
 * copied from between its two labels.
 */
#include "programs/tamrisk-render/PageResources.h"

// The assembler copies each file into the tool's read-only data; the build
// names their paths (and makes this file depend on them).
#define TAMRISK_EMBED(symbol, path)                                  \
    __asm__(".section .rodata\n"                                     \
            ".global " #symbol "\n"                                  \
            ".balign 16\n" #symbol ":\n"                             \
            ".incbin \"" path "\"\n"                                 \
            ".global " #symbol "_end\n" #symbol "_end:\n"            \
            ".byte 0\n"                                              \
            ".previous\n")

// Each use defines a start label and an end label. The end label stands before the added zero
// byte, so that byte isn't part of the contents.
TAMRISK_EMBED(tamrisk_page_template, TAMRISK_PAGE_TEMPLATE);
TAMRISK_EMBED(tamrisk_page_script, TAMRISK_PAGE_SCRIPT);
TAMRISK_EMBED(tamrisk_page_three, TAMRISK_PAGE_THREE);

extern "C" {
// Declared as arrays because the labels are the addresses of the data; a pointer declaration would
// read the file's first bytes as an address.
extern const char tamrisk_page_template[], tamrisk_page_template_end[];
extern const char tamrisk_page_script[], tamrisk_page_script_end[];
extern const char tamrisk_page_three[], tamrisk_page_three_end[];
}

namespace render {

std::string pageResource(PageResource which) {
    switch (which) {
        case PageResource::Template: return std::string(tamrisk_page_template, tamrisk_page_template_end);
        case PageResource::Script: return std::string(tamrisk_page_script, tamrisk_page_script_end);
        case PageResource::Three: return std::string(tamrisk_page_three, tamrisk_page_three_end);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

}  // namespace render
