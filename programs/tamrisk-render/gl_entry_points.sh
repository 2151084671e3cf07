#!/usr/bin/env bash
# Writes the assembly of tamrisk-render's own GL entry points: one function
# for each GL, GLU and OSMesa function that the given archives call, named
# as the library's and jumping through its slot in `tamrisk_gl_slots`,
# which GlLibraries.cpp fills from the libraries once it has loaded them
# (until then every slot holds `tamrisk_gl_unloaded`, which says so and
# aborts). A jump leaves the arguments, the return address and the result
# alone, so one entry point serves every signature. The tool is linked
# without those libraries, yet with no symbol left for the dynamic loader
# to bind late: it runs bound eagerly (-z now, LD_BIND_NOW) as well as
# lazily. The names follow in `tamrisk_gl_names`, one after another, each
# ended by a NUL, the list by an empty name; slot i is the i-th name's.
#
#   gl_entry_points.sh OUT.S ARCHIVE...
set -euo pipefail
out="$1"
shift
pattern='^(gl|glu|OSMesa)[A-Z]'
called="$(nm -u "$@" | awk -v p="$pattern" '$1 == "U" && $2 ~ p { print $2 }' | sort -u)"
# What the archives define themselves needs no entry point.
defined="$(nm --defined-only "$@" | awk -v p="$pattern" 'NF == 3 && $3 ~ p { print $3 }' | sort -u)"
names="$(comm -23 <(printf '%s\n' "$called") <(printf '%s\n' "$defined") | sed '/^$/d')"
if [ -z "$names" ]; then
    echo "gl_entry_points.sh: the archives call no GL function" >&2
    exit 1
fi

{
    echo "/* Written by programs/tamrisk-render/gl_entry_points.sh; not to be edited. */"
    echo "#if !defined(__x86_64__)"
    echo "#error \"the GL entry points have a jump for x86-64 only (programs/tamrisk-render/gl_entry_points.sh)\""
    echo "#endif"
    echo "#if defined(__CET__) && (__CET__ & 1)"
    echo "#define ENTRY endbr64"
    echo "#else"
    echo "#define ENTRY"
    echo "#endif"
    echo
    echo "    .section .note.GNU-stack,\"\",@progbits"
    echo
    echo "    .text"
    i=0
    while read -r name; do
        echo "    .globl $name"
        echo "    .type $name, @function"
        echo "    .p2align 4"
        echo "$name:"
        echo "    ENTRY"
        echo "    jmp *tamrisk_gl_slots+$((8 * i))(%rip)"
        echo "    .size $name, .-$name"
        i=$((i + 1))
    done <<<"$names"
    echo
    echo "    .data"
    echo "    .p2align 3"
    echo "    .globl tamrisk_gl_slots"
    echo "    .hidden tamrisk_gl_slots"
    echo "    .type tamrisk_gl_slots, @object"
    echo "tamrisk_gl_slots:"
    for ((k = 0; k < i; ++k)); do echo "    .quad tamrisk_gl_unloaded"; done
    echo "    .size tamrisk_gl_slots, .-tamrisk_gl_slots"
    echo
    echo "    .section .rodata"
    echo "    .globl tamrisk_gl_names"
    echo "    .hidden tamrisk_gl_names"
    echo "    .type tamrisk_gl_names, @object"
    echo "tamrisk_gl_names:"
    while read -r name; do echo "    .asciz \"$name\""; done <<<"$names"
    echo "    .byte 0"
    echo "    .size tamrisk_gl_names, .-tamrisk_gl_names"
} >"$out.tmp"
mv "$out.tmp" "$out"
