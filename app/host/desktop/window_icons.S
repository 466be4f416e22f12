/* The window and tray icon set (icons/lumora-<size>.png), pulled into the program with .incbin. */
    .section .rodata
    .global lumora_icon_16_start
    .global lumora_icon_16_end
    .balign 16
lumora_icon_16_start:
    .incbin "lumora-16.png"
lumora_icon_16_end:
    .global lumora_icon_32_start
    .global lumora_icon_32_end
    .balign 16
lumora_icon_32_start:
    .incbin "lumora-32.png"
lumora_icon_32_end:
    .global lumora_icon_48_start
    .global lumora_icon_48_end
    .balign 16
lumora_icon_48_start:
    .incbin "lumora-48.png"
lumora_icon_48_end:
    .global lumora_icon_64_start
    .global lumora_icon_64_end
    .balign 16
lumora_icon_64_start:
    .incbin "lumora-64.png"
lumora_icon_64_end:
    .global lumora_icon_128_start
    .global lumora_icon_128_end
    .balign 16
lumora_icon_128_start:
    .incbin "lumora-128.png"
lumora_icon_128_end:
    .global lumora_icon_256_start
    .global lumora_icon_256_end
    .balign 16
lumora_icon_256_start:
    .incbin "lumora-256.png"
lumora_icon_256_end:
    .section .note.GNU-stack,"",@progbits
