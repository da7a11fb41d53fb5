// The guard's program, lorvane-guard, as bytes of the launcher: copied into
// memory at the start and run from there.
__asm__(".section .rodata.lv_guard_image,\"a\",@progbits\n"
        ".balign 4096\n"
        ".globl lv_guard_image\n"
        ".hidden lv_guard_image\n"
        "lv_guard_image:\n"
        ".incbin \"" LV_GUARD_PROGRAM "\"\n"
        ".globl lv_guard_image_end\n"
        ".hidden lv_guard_image_end\n"
        "lv_guard_image_end:\n"
        ".balign 4096\n"
        ".previous\n");
