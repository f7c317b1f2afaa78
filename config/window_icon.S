    .section .rodata
    .global qv_window_icon_rgba
    .type qv_window_icon_rgba, @object
    .balign 16
qv_window_icon_rgba:
    .incbin QV_WINDOW_ICON_PATH
    .section .note.GNU-stack,"",@progbits
